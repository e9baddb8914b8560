// What each DLL must export: the 25 names and the extensions after them,
// their ordinals, their flavours, and the shape of their arguments.
#pragma once

#include <array>
#include <cstdint>

namespace wine_tests {

// Visual Basic: standard call, the callee removes the arguments.
// C: C convention, the caller removes them.
enum class Flavour { visual_basic, c };

enum class Signature {
  name,                       // (BSTR name)
  handle,                     // (hHandle)
  handle_string,              // (hHandle, BSTR* text)
  handle_text,                // (hHandle, char* buffer)
  handle_loop_record,         // (hHandle, Loop, DATA_GENERATEUR*)
  handle_buffer_length_pipe,  // (hHandle, void* buffer, length, pipe)
  handle_block_pipe,          // (hHandle, void* block, pipe)
  name_path,                  // (BSTR name, BSTR path)
  name_text_size,             // (const char* name, char* text, size)
  records_problem,            // (records, capacity, char* problem, size)
  link_state,                 // (ondaro_link_state*)
};

constexpr int argument_count(Signature signature) {
  switch (signature) {
    case Signature::name:
    case Signature::handle:
    case Signature::link_state:
      return 1;
    case Signature::handle_string:
    case Signature::handle_text:
    case Signature::name_path:
      return 2;
    case Signature::name_text_size:
    case Signature::handle_loop_record:
    case Signature::handle_block_pipe:
      return 3;
    case Signature::handle_buffer_length_pipe:
    case Signature::records_problem:
      return 4;
  }
  return 0;
}

struct Export {
  const char* name;
  std::uint16_t ordinal;
  Flavour flavour;
  Signature signature;
};

// In export-table order: sorted by name, so by ordinal.
inline constexpr std::array<Export, 28> exports = {{
    {"DefineUSB", 1, Flavour::visual_basic, Signature::handle},
    {"GetPipe", 2, Flavour::visual_basic, Signature::handle_buffer_length_pipe},
    {"GetUSBDataX", 3, Flavour::visual_basic, Signature::handle_block_pipe},
    {"GetVersionSysteme", 4, Flavour::visual_basic, Signature::handle_string},
    {"LanceGenerateur", 5, Flavour::visual_basic, Signature::handle_loop_record},
    {"LanceRapide", 6, Flavour::visual_basic, Signature::handle_loop_record},
    {"SendBOOT", 7, Flavour::visual_basic, Signature::name_path},
    {"SendPipe", 8, Flavour::visual_basic, Signature::handle_buffer_length_pipe},
    {"SendUSBDataX", 9, Flavour::visual_basic, Signature::handle_block_pipe},
    {"SetPortClose", 10, Flavour::visual_basic, Signature::handle},
    {"SetPortOpen", 11, Flavour::visual_basic, Signature::name},
    {"StopGenerateur", 12, Flavour::visual_basic, Signature::handle},
    {"_DefineUSB", 13, Flavour::c, Signature::handle},
    {"_GetPipe", 14, Flavour::c, Signature::handle_buffer_length_pipe},
    {"_GetUSBDataX", 15, Flavour::c, Signature::handle_block_pipe},
    {"_GetVersion", 16, Flavour::c, Signature::handle_text},
    {"_IsBusy", 17, Flavour::c, Signature::handle},
    {"_LanceGenerateur", 18, Flavour::c, Signature::handle_loop_record},
    {"_LanceRapide", 19, Flavour::c, Signature::handle_loop_record},
    {"_SendBOOT", 20, Flavour::c, Signature::name_path},
    {"_SendPipe", 21, Flavour::c, Signature::handle_buffer_length_pipe},
    {"_SendUSBDataX", 22, Flavour::c, Signature::handle_block_pipe},
    {"_SetPortClose", 23, Flavour::c, Signature::handle},
    {"_SetPortOpen", 24, Flavour::c, Signature::name},
    {"_StopGenerateur", 25, Flavour::c, Signature::handle},
    {"ondaro_explain_open", 26, Flavour::c, Signature::name_text_size},
    {"ondaro_get_link_state", 27, Flavour::c, Signature::link_state},
    {"ondaro_list_instruments", 28, Flavour::c, Signature::records_problem},
}};

}  // namespace wine_tests

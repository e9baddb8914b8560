// What each DLL must export: the 25 names of the interface and the extensions
// after them, their ordinals, their flavours, and the shape of their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "export_list.h"
#include "ondaro.h"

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
  utf8_name,                  // (const char* name)
  utf8_name_path,             // (const char* name, const char* path)
  records_problem,            // (records, capacity, char* problem, size)
  link_state,                 // (ondaro_link_state*)
};

constexpr int argument_count(Signature signature) {
  switch (signature) {
    case Signature::name:
    case Signature::handle:
    case Signature::link_state:
    case Signature::utf8_name:
      return 1;
    case Signature::handle_string:
    case Signature::handle_text:
    case Signature::name_path:
    case Signature::utf8_name_path:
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

// The shape of an export's arguments, told from its declaration in ondaro.h by
// the arguments it can be called with: no two shapes take the same ones.
template <typename Function>
constexpr Signature signature_of() {
  using std::int32_t;
  using std::is_invocable_v;
  using std::uint32_t;
  if constexpr (is_invocable_v<Function, BSTR>) {
    return Signature::name;
  } else if constexpr (is_invocable_v<Function, int32_t>) {
    return Signature::handle;
  } else if constexpr (is_invocable_v<Function, int32_t, BSTR*>) {
    return Signature::handle_string;
  } else if constexpr (is_invocable_v<Function, int32_t, char*>) {
    return Signature::handle_text;
  } else if constexpr (is_invocable_v<Function, int32_t, int32_t, DATA_GENERATEUR*>) {
    return Signature::handle_loop_record;
  } else if constexpr (is_invocable_v<Function, int32_t, void*, uint32_t, int32_t>) {
    return Signature::handle_buffer_length_pipe;
  } else if constexpr (is_invocable_v<Function, int32_t, void*, int32_t>) {
    return Signature::handle_block_pipe;
  } else if constexpr (is_invocable_v<Function, const char*, char*, uint32_t>) {
    return Signature::name_text_size;
  } else if constexpr (is_invocable_v<Function, const char*, const char*>) {
    return Signature::utf8_name_path;
  } else if constexpr (is_invocable_v<Function, const char*>) {
    return Signature::utf8_name;
  } else if constexpr (is_invocable_v<Function, ondaro_link_state*>) {
    return Signature::link_state;
  } else if constexpr (is_invocable_v<Function, ondaro_instrument*, uint32_t, char*, uint32_t>) {
    return Signature::records_problem;
  } else {
    static_assert(is_invocable_v<Function, BSTR, BSTR>, "an export of no known shape");
    return Signature::name_path;
  }
}

// In export-table order: sorted by name, so by ordinal (export_list.h).
#define WINE_TESTS_EXPORT(name, ordinal, flavour) \
  Export{#name, ordinal, Flavour::flavour, signature_of<decltype(&::name)>()},
inline constexpr auto exports = std::to_array<Export>({ONDARO_ALL_EXPORTS(WINE_TESTS_EXPORT)});
#undef WINE_TESTS_EXPORT

}  // namespace wine_tests

// The export table, the imports, and the calling convention of every export.
#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "export_address.h"
#include "export_table.h"
#include "library.h"
#include "ondaro.h"
#include "pe_image.h"
#include "stack_check.h"

namespace wine_tests {
namespace {

class Exports : public RecordedDll {};

TEST_P(Exports, TableHoldsTheNamesAndOrdinalsThatGetProcAddressFinds) {
  const ExportDirectory directory = read_exports(module_);
  EXPECT_EQ(directory.base, 1u) << "ordinal base";
  EXPECT_EQ(directory.function_count, exports.size()) << "exported addresses";
  EXPECT_EQ(directory.names.size(), exports.size()) << "exported names";
  // The size checks above do not stop the test, so the loop is bounded by both lists; a missing
  // name then shows as a mismatch and not as a read past the end.
  for (std::size_t i = 0; i < exports.size() && i < directory.names.size(); ++i) {
    const Export& expected = exports[i];
    // Compared by position: the list in export_table.h has to stay sorted by name, as the DLL's
    // name table is. One name out of place makes the entries after it fail as well.
    EXPECT_EQ(directory.names[i].name, expected.name) << "name in the export table";
    EXPECT_EQ(directory.names[i].ordinal, expected.ordinal) << "ordinal of " << expected.name;
    const FARPROC by_name = GetProcAddress(module_, expected.name);
    // MAKEINTRESOURCEA passes the ordinal in place of the name pointer, which GetProcAddress
    // recognises by its zero high part.
    const FARPROC by_ordinal = GetProcAddress(module_, MAKEINTRESOURCEA(expected.ordinal));
    // The null test is needed because two failed lookups would compare equal.
    EXPECT_TRUE(by_name != nullptr && by_name == by_ordinal)
        << expected.name << " found by name and by ordinal alike";
  }
}

TEST_P(Exports, ImportOnlySystemDlls) {
  // The runtime is linked in: only system DLLs are needed.
  for (const std::string& dll : imported_dll_names(module_)) {
    // DLL names are not case-sensitive, and an import table may spell them either way.
    EXPECT_TRUE(_stricmp(dll.c_str(), "kernel32.dll") == 0 ||
                _stricmp(dll.c_str(), "msvcrt.dll") == 0 ||
                _stricmp(dll.c_str(), "oleaut32.dll") == 0)
        << "imports only system DLLs, not " << dll;
  }
}

// Arguments that are safe with no device: handle 0 reaches no driver, and
// every address points to storage of the size its operation needs.
struct SafeArguments {
  DATA_GENERATEUR record{};
  std::uint8_t buffer[64] = {};
  std::uint8_t block[4 + 64] = {4};
  char text[65] = {};
  ondaro_instrument instrument{};
  ondaro_link_state state{};
  // Starts null and may be given a string by a handle_string export; SysFreeString accepts both.
  BSTR version = nullptr;
  BSTR vb_name = SysAllocStringByteLen("ondaro-missing", 14);
  BSTR c_name = SysAllocString(L"ondaro-missing");

  SafeArguments() = default;
  // A copy would hold the same three strings, and the second destructor would free them again.
  SafeArguments(const SafeArguments&) = delete;
  SafeArguments& operator=(const SafeArguments&) = delete;
  ~SafeArguments() {
    SysFreeString(version);
    SysFreeString(vb_name);
    SysFreeString(c_name);
  }

  // An argument slot is 32 bits wide, so this keeps an address whole only in a 32-bit program.
  static std::int32_t slot(const void* address) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(address));
  }

  void fill(const Export& target, std::int32_t (&slots)[4]) {
    const BSTR name = target.flavour == Flavour::visual_basic ? vb_name : c_name;
    switch (target.signature) {
      case Signature::name:
        slots[0] = slot(name);
        break;
      case Signature::handle:
        slots[0] = 0;
        break;
      case Signature::handle_string:
        slots[0] = 0;
        slots[1] = slot(&version);
        break;
      case Signature::handle_text:
        slots[0] = 0;
        slots[1] = slot(text);
        break;
      case Signature::handle_loop_record:
        slots[0] = 0;
        slots[1] = 0;
        slots[2] = slot(&record);
        break;
      case Signature::handle_buffer_length_pipe:
        slots[0] = 0;
        slots[1] = slot(buffer);
        slots[2] = sizeof buffer;
        slots[3] = 0;
        break;
      case Signature::handle_block_pipe:
        slots[0] = 0;
        slots[1] = slot(block);
        slots[2] = 0;
        break;
      case Signature::name_path:
        slots[0] = slot(name);
        slots[1] = slot(name);
        break;
      case Signature::name_text_size:
        slots[0] = slot("ondaro-missing");
        slots[1] = slot(text);
        slots[2] = sizeof text;
        break;
      case Signature::utf8_name:
        slots[0] = slot("ondaro-missing");
        break;
      case Signature::utf8_name_path:
        slots[0] = slot("ondaro-missing");
        slots[1] = slot("ondaro-missing.hex");
        break;
      case Signature::link_state:
        slots[0] = slot(&state);
        break;
      case Signature::records_problem:
        slots[0] = slot(&instrument);
        slots[1] = 1;
        slots[2] = slot(text);
        slots[3] = sizeof text;
        break;
    }
  }
};

TEST_P(Exports, KeepTheirCallingConventions) {
  // One set of storage serves all the exports in turn, so what one call writes is still there for
  // the next.
  SafeArguments arguments;
  for (const Export& target : exports) {
    const void* function = reinterpret_cast<const void*>(GetProcAddress(module_, target.name));
    EXPECT_NE(function, nullptr) << target.name << " is exported";
    // Calling a null address would end the whole program; skipping it lets the remaining exports
    // be checked.
    if (function == nullptr) continue;
    std::int32_t slots[4] = {};
    arguments.fill(target, slots);
    // The argument count decides how much stack is at stake: a handle_loop_record export has 3
    // slots, 12 bytes, which the callee removes in the Visual Basic flavour and the caller in the
    // C flavour. A wrong count in the table would look like a wrong convention.
    const CheckedCall call = call_checking_stack(function, slots, argument_count(target.signature),
                                                 target.flavour == Flavour::c);
    EXPECT_EQ(call.stack_moved, 0)
        << target.name
        << (target.flavour == Flavour::c ? " leaves its arguments to the caller"
                                         : " removes its own arguments");
  }
}

// The extensions answer from the driver layer built into the DLL, within the
// caller's buffer: a name of no kind is explained, and a listing with no room
// writes no record.
TEST_P(Exports, ExtensionsAnswerWithinTheCallersBuffer) {
  using Explain = std::int32_t(__cdecl*)(const char*, char*, std::uint32_t);
  using List = std::int32_t(__cdecl*)(ondaro_instrument*, std::uint32_t, char*, std::uint32_t);
  const auto explain = export_of<Explain>(module_, "ondaro_explain_open");
  const auto list = export_of<List>(module_, "ondaro_list_instruments");
  // An assertion that stops the test, since both pointers are called below.
  ASSERT_TRUE(explain != nullptr && list != nullptr);
  char text[200] = {};
  const std::int32_t length = explain("no-such-kind", text, sizeof text);
  // The text has to be longer than the 2 characters that fit the small buffer below, or nothing
  // would be cut there.
  EXPECT_GT(length, 2);
  EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(text))) << text;
  // Five marks and a zero. With a stated size of 3 the call may write two characters and the
  // ending zero, and the last two marks must survive. The result is still the full length, so a
  // caller can tell that the text was cut.
  char small[6] = "#####";
  EXPECT_EQ(explain("no-such-kind", small, 3), length);
  // The explicit length 3 keeps the zero byte inside the expected string, which would otherwise
  // end there.
  EXPECT_EQ(std::string(small, 5), std::string(text, 2) + std::string("\0##", 3));
  ondaro_instrument record{};
  // A mark that any write to the record's bus would replace; with a capacity of 0 it must still be
  // there after the call.
  record.bus = 77;
  // Any count from 0 up will do, as the test does not fix how many instruments are found; a
  // negative result fails and shows the problem text.
  EXPECT_GE(list(&record, 0, text, sizeof text), 0) << text;
  EXPECT_EQ(record.bus, 77u);
}

WINE_TESTS_FOR_BOTH_DLLS(Exports);

}  // namespace
}  // namespace wine_tests

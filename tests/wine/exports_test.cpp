// The export table, the imports, and the calling convention of every export.
#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "export_table.h"
#include "library.h"
#include "ondaro.h"
#include "pe_image.h"
#include "stack_check.h"

namespace wine_tests {

void test_export_table(HMODULE module) {
  const ExportDirectory directory = read_exports(module);
  check_equal(directory.base, 1, "ordinal base");
  check_equal(directory.function_count, exports.size(), "exported addresses");
  check_equal(directory.names.size(), exports.size(), "exported names");
  for (std::size_t i = 0; i < exports.size() && i < directory.names.size(); ++i) {
    const Export& expected = exports[i];
    check_equal(directory.names[i].name, expected.name, "name in the export table");
    check_equal(directory.names[i].ordinal, expected.ordinal,
                std::string("ordinal of ") + expected.name);
    const FARPROC by_name = GetProcAddress(module, expected.name);
    const FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(expected.ordinal));
    check(by_name != nullptr && by_name == by_ordinal,
          std::string(expected.name) + " found by name and by ordinal alike");
  }
}

void test_system_imports(HMODULE module) {
  // The runtime is linked in: only system DLLs are needed.
  for (const std::string& dll : imported_dll_names(module)) {
    check(_stricmp(dll.c_str(), "kernel32.dll") == 0 || _stricmp(dll.c_str(), "msvcrt.dll") == 0 ||
              _stricmp(dll.c_str(), "oleaut32.dll") == 0,
          "imports only system DLLs, not " + dll);
  }
}

namespace {

// Arguments that are safe with no device: handle 0 reaches no driver, and
// every address points to storage of the size its operation needs.
struct SafeArguments {
  DATA_GENERATEUR record{};
  std::uint8_t buffer[64] = {};
  std::uint8_t block[4 + 64] = {4};
  char text[65] = {};
  BSTR version = nullptr;
  BSTR vb_name = SysAllocStringByteLen("ondaro-missing", 14);
  BSTR c_name = SysAllocString(L"ondaro-missing");

  SafeArguments() = default;
  SafeArguments(const SafeArguments&) = delete;
  SafeArguments& operator=(const SafeArguments&) = delete;
  ~SafeArguments() {
    SysFreeString(version);
    SysFreeString(vb_name);
    SysFreeString(c_name);
  }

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
    }
  }
};

}  // namespace

void test_calling_conventions(HMODULE module) {
  SafeArguments arguments;
  for (const Export& target : exports) {
    const void* function = reinterpret_cast<const void*>(GetProcAddress(module, target.name));
    if (!check(function != nullptr, std::string(target.name) + " is exported")) continue;
    std::int32_t slots[4] = {};
    arguments.fill(target, slots);
    const CheckedCall call = call_checking_stack(function, slots, argument_count(target.signature),
                                                 target.flavour == Flavour::c);
    check_equal(call.stack_moved, 0,
                std::string(target.name) + (target.flavour == Flavour::c
                                                ? " leaves its arguments to the caller"
                                                : " removes its own arguments"));
  }
}

}  // namespace wine_tests

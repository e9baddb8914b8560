// The two string rules, seen in the device path that reaches CreateFileA, with
// strings made by oleaut32.
#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel32_recorder.h"
#include "library.h"

namespace wine_tests {
namespace {

// A caller's string: null, raw bytes, or 16-bit text.
struct CallerString {
  // Selects which of the two fields below `make` reads; the other stays empty.
  enum class Kind { null, bytes, characters } kind;
  std::string bytes;
  std::wstring characters;

  // Allocates a new string on each call, which the caller releases with SysFreeString; that also
  // accepts the null of `Kind::null`.
  BSTR make() const {
    switch (kind) {
      case Kind::bytes:
        // Copies bytes without conversion and keeps an odd length: "abc" makes a string of 3
        // bytes.
        return SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
      case Kind::characters:
        // Empty text still gives an allocated string of length 0, which is a different input from
        // null.
        return SysAllocStringLen(characters.data(), static_cast<UINT>(characters.size()));
      case Kind::null:
        break;
    }
    return nullptr;
  }
};

CallerString null_string() { return {CallerString::Kind::null, {}, {}}; }
CallerString bytes(std::string text) { return {CallerString::Kind::bytes, std::move(text), {}}; }
CallerString characters(std::wstring text) {
  return {CallerString::Kind::characters, {}, std::move(text)};
}

struct NameCase {
  const char* what;
  CallerString name;
  const char* opened_name;  // what reaches the open; null: nothing is opened
};

std::string device_path(const char* name) { return std::string("\\\\.\\") + name; }

// Checks the opens recorded since the last clear. The ASSERT leaves this function when the count
// is not one, so `opens[0]` is not read from an empty list.
void expect_opened(const std::string& what, const char* opened_name) {
  const auto& opens = recorded().opens;
  if (opened_name == nullptr) {
    EXPECT_TRUE(opens.empty()) << what << ": nothing is opened";
    return;
  }
  ASSERT_EQ(opens.size(), 1u) << what << ": one open";
  EXPECT_EQ(opens[0].path, device_path(opened_name)) << what;
}

template <class Export>
void expect_port_names(HMODULE module, const char* export_name,
                       const std::vector<NameCase>& cases) {
  const auto open = export_of<Export>(module, export_name);
  for (const NameCase& test : cases) {
    const std::string what = std::string(export_name) + ", " + test.what;
    BSTR name = test.name.make();
    // Cleared for each case, so that `expect_opened` counts only the opens of the call that
    // follows.
    recorded() = {};
    EXPECT_EQ(open(name), 0) << what << ": no device opened";
    expect_opened(what, test.opened_name);
    SysFreeString(name);
  }
}

// Lengths on either side of the limits: 51 and 52 for the port names, 49 and 50 for the boot
// strings. They outlive the cases, which keep pointers and references to them.
const std::string name_51(51, 'n');
const std::string name_52(52, 'n');
const std::string text_49(49, 'b');
const std::string text_50(50, 'b');

// Turns each char into one 16-bit character. This suits the plain ASCII used here; a negative char
// would be sign-extended.
std::wstring widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class StringRules : public RecordedDll {};

// L"AB" is stored as the bytes 41 00 42 00, so reading it as 8-bit text stops after "A".
TEST_P(StringRules, SetPortOpenPassesItsBytes) {
  expect_port_names<NameExport>(
      module_, "SetPortOpen",
      {
          {"8-bit text passes byte for byte", bytes("ondaro-missing\xC9\x41"),
           "ondaro-missing\xC9\x41"},
          {"a null string is empty", null_string(), ""},
          {"16-bit text ends at its first zero byte", characters(L"AB"), "A"},
          {"51 characters reach the open whole", bytes(name_51), name_51.c_str()},
          {"52 characters are refused", bytes(name_52), nullptr},
      });
}

// Each 16-bit unit gives its low byte: 0x0141 0x0078 becomes 41 78, "Ax". The 3 bytes of "abc"
// hold one whole unit, 0x6261, whose low byte is "a".
TEST_P(StringRules, CSetPortOpenTakesTheLowBytesOfItsCharacters) {
  expect_port_names<NameCExport>(
      module_, "_SetPortOpen",
      {
          {"16-bit text becomes its low bytes", characters(L"ondaro-missing\u00C9"),
           "ondaro-missing\xC9"},
          {"U+0141 becomes 0x41", characters(L"\u0141x"), "Ax"},
          {"a null string is empty", null_string(), ""},
          {"an empty string is empty", characters(L""), ""},
          {"an odd last byte is dropped", bytes("abc"), "a"},
          {"51 characters reach the open whole", characters(widened(name_51)), name_51.c_str()},
          {"52 characters are refused", characters(widened(name_52)), nullptr},
      });
}

struct BootCase {
  const char* what;
  const std::string& name;
  const std::string& path;
  bool opened;
};

// `wide` selects 16-bit text for the C flavour. `not_opened` is the result expected both when the
// open fails and when a string is refused.
template <class Export>
void expect_boot_strings(HMODULE module, const char* export_name, bool wide,
                         std::int32_t not_opened) {
  const auto boot = export_of<Export>(module, export_name);
  const BootCase cases[] = {
      {"a name and a path of 49 characters reach the open whole", text_49, text_49, true},
      {"a name of 50 characters is refused", text_50, text_49, false},
      {"a path of 50 characters is refused", text_49, text_50, false},
  };
  for (const BootCase& test : cases) {
    const std::string what = std::string(export_name) + ", " + test.what;
    BSTR name = (wide ? characters(widened(test.name)) : bytes(test.name)).make();
    BSTR path = (wide ? characters(widened(test.path)) : bytes(test.path)).make();
    recorded() = {};
    EXPECT_EQ(boot(name, path), not_opened) << what << ": the device did not open";
    // Only the name is expected in the open. A path that is too long must stop the call before
    // that, even though the name is acceptable.
    expect_opened(what, test.opened ? test.name.c_str() : nullptr);
    SysFreeString(name);
    SysFreeString(path);
  }
}

TEST_P(StringRules, SendBOOTTakesANameAndAPathOfAtMost49Bytes) {
  expect_boot_strings<BootExport>(module_, "SendBOOT", false, 1);
}

TEST_P(StringRules, CSendBOOTTakesANameAndAPathOfAtMost49Characters) {
  expect_boot_strings<BootCExport>(module_, "_SendBOOT", true, 254);
}

WINE_TESTS_FOR_BOTH_DLLS(StringRules);

}  // namespace
}  // namespace wine_tests

// Helpers of the Windows test programs: fresh simulated instruments behind the
// relay driver's devices, Automation strings from oleaut32, and a built DLL
// loaded by file name with its 25 exports.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bstr.h"
#include "export_address.h"
#include "instrument_server.h"
#include "library_exports.h"
#include "ondaro.h"
#include "registry.h"

namespace wine_test {

// What a library opens to reach the relay driver's devices.
inline constexpr const char* device_names[] = {"Ezusb-0", "Ezusb-1"};

// Plugs a new simulated instrument, with `options` ("KEY=VALUE,..."), into
// `device` and returns it, keeping the history of what it is sent.
inline sim::Instrument& plug_new_instrument(std::uint32_t device, std::string_view options = {}) {
  static int counter = 0;
  std::string name = "sim,version=w" + std::to_string(++counter);
  if (!options.empty()) name += ',' + std::string(options);
  if (!instrument_server::plug(device, name)) throw std::runtime_error("cannot plug " + name);
  sim::Instrument& instrument = *sim::find_instrument(name);
  instrument.keep_history(true);
  return instrument;
}

using test::Bstr;

// One byte per character, as a Visual Basic program passes a declared string.
inline BSTR allocate_narrow(std::string_view text) {
  return SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
}

// 16-bit characters, as a C program passes them.
inline BSTR allocate_wide(std::string_view text) {
  const std::wstring characters(text.begin(), text.end());
  return SysAllocStringLen(characters.data(), static_cast<UINT>(characters.size()));
}

inline Bstr narrow(std::string_view text) { return Bstr(allocate_narrow(text)); }
inline Bstr wide(std::string_view text) { return Bstr(allocate_wide(text)); }

// A built DLL, loaded as an application loads it: by file name, from the
// program's folder.
class Dll : public LibraryExports {
 public:
  explicit Dll(const char* file) : module_(LoadLibraryA(file)) {
    if (module_ == nullptr) throw std::runtime_error(std::string("cannot load ") + file);
    const char* missing = find_all(
        [this](const char* name) { return wine_tests::export_of<void (*)()>(module_, name); });
    if (missing != nullptr) {
      FreeLibrary(module_);
      throw std::runtime_error(std::string("no export ") + missing);
    }
  }
  Dll(const Dll&) = delete;
  Dll& operator=(const Dll&) = delete;
  ~Dll() { FreeLibrary(module_); }

  // An export beyond the 25 (an extension), as `Function`; null without it.
  template <typename Function>
  Function* extension(const char* name) const {
    return wine_tests::export_of<Function*>(module_, name);
  }

 private:
  HMODULE module_;
};

}  // namespace wine_test

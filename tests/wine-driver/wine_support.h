// Helpers of the Windows test programs: fresh simulated instruments behind the
// relay driver's devices, Automation strings from oleaut32, and a built DLL
// loaded by file name with its 25 exports typed by their declarations.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "instrument_server.h"
#include "library.h"
#include "ondaro.h"
#include "registry.h"

namespace wine_test {

// What a library opens to reach the relay driver's devices.
inline constexpr const char* device_names[] = {"Ezusb-0", "Ezusb-1"};

// Plugs a new simulated instrument, with `options` ("KEY=VALUE,..."), into
// `device` and returns it.
inline sim::Instrument& plug_new_instrument(std::uint32_t device, std::string_view options = {}) {
  static int counter = 0;
  std::string name = "sim,version=w" + std::to_string(++counter);
  if (!options.empty()) name += "," + std::string(options);
  if (!instrument_server::plug(device, name)) throw std::runtime_error("cannot plug " + name);
  return *sim::find_instrument(name);
}

// An owned Automation string of oleaut32.
class Bstr {
 public:
  explicit Bstr(BSTR text = nullptr) : text_(text) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }
  BSTR get() const { return text_; }
  BSTR* address() { return &text_; }
  // The string's bytes, as SysStringByteLen counts them.
  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(text_), SysStringByteLen(text_));
  }

 private:
  BSTR text_;
};

// One byte per character, as a Visual Basic program passes a declared string.
inline Bstr narrow(std::string_view text) {
  return Bstr(SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size())));
}

// 16-bit characters, as a C program passes them.
inline Bstr wide(std::string_view text) {
  const std::wstring characters(text.begin(), text.end());
  return Bstr(SysAllocStringLen(characters.data(), static_cast<UINT>(characters.size())));
}

// clang-format off
#define ONDARO_EXPORT_NAMES(X) \
  X(SetPortOpen) \
  X(_SetPortOpen) \
  X(SetPortClose) \
  X(_SetPortClose) \
  X(DefineUSB) \
  X(_DefineUSB) \
  X(_IsBusy) \
  X(GetVersionSysteme) \
  X(_GetVersion) \
  X(LanceGenerateur) \
  X(_LanceGenerateur) \
  X(LanceRapide) \
  X(_LanceRapide) \
  X(StopGenerateur) \
  X(_StopGenerateur) \
  X(SendPipe) \
  X(_SendPipe) \
  X(GetPipe) \
  X(_GetPipe) \
  X(SendUSBDataX) \
  X(_SendUSBDataX) \
  X(GetUSBDataX) \
  X(_GetUSBDataX) \
  X(SendBOOT) \
  X(_SendBOOT)
// clang-format on

// A built DLL, loaded as an application loads it, by file name from the
// program's folder, with every export typed by its declaration in
// include/ondaro.h: standard call for VB_DECL, the C convention for VC_DECL.
class Dll {
 public:
  explicit Dll(const char* file) : module_(LoadLibraryA(file)) {
    if (module_ == nullptr) throw std::runtime_error(std::string("cannot load ") + file);
#define ONDARO_LOAD_EXPORT(name)                                   \
  name = wine_tests::export_of<decltype(&::name)>(module_, #name); \
  if (name == nullptr) throw std::runtime_error(std::string("no export ") + #name);
    ONDARO_EXPORT_NAMES(ONDARO_LOAD_EXPORT)
#undef ONDARO_LOAD_EXPORT
  }
  Dll(const Dll&) = delete;
  Dll& operator=(const Dll&) = delete;
  ~Dll() { FreeLibrary(module_); }

#define ONDARO_EXPORT_MEMBER(name) decltype(&::name) name = nullptr;
  ONDARO_EXPORT_NAMES(ONDARO_EXPORT_MEMBER)
#undef ONDARO_EXPORT_MEMBER

 private:
  HMODULE module_;
};

// A test of one DLL, loaded afresh for the test (its link state zero), that
// plugs instruments into the first device and opens it.
class DllTest : public ::testing::Test {
 protected:
  void load(const char* file) { dll_ = std::make_unique<Dll>(file); }
  void TearDown() override { close(); }

  Dll& dll() { return *dll_; }
  sim::Instrument& plug(std::string_view options = {}) { return plug_new_instrument(0, options); }
  // SetPortOpen and _SetPortOpen on the first device.
  std::int32_t open_vb() { return dll_->SetPortOpen(narrow(device_names[0]).get()); }
  std::int32_t open_c() { return dll_->_SetPortOpen(wide(device_names[0]).get()); }
  // Plugs a new instrument, opens it and forgets what the open sent.
  sim::Instrument& open(std::string_view options = {}) {
    sim::Instrument& instrument = plug(options);
    handle_ = open_vb();
    if (handle_ <= 0) throw std::runtime_error("cannot open " + std::string(device_names[0]));
    instrument.clear_requests();
    return instrument;
  }
  // SetPortClose on what `open` opened, once.
  void close() {
    if (handle_ > 0) dll_->SetPortClose(handle_);
    handle_ = 0;
  }

  std::int32_t handle_ = 0;

 private:
  std::unique_ptr<Dll> dll_;
};

inline constexpr char ondaro_dll[] = "ondaro.dll";
inline constexpr char ondarino_dll[] = "ondarino.dll";

// A test of the DLL `file` alone.
template <const char* file>
class OneDll : public DllTest {
 protected:
  void SetUp() override { load(file); }
};

// A test of the DLL that each `Case` names in its field `dll`.
template <typename Case>
class DllCase : public DllTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override { load(this->GetParam().dll); }
};

// The same test on each DLL in turn.
class BothDlls : public DllTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { load(GetParam()); }
};

#define ONDARO_INSTANTIATE_FOR_BOTH_DLLS(suite)                                                 \
  INSTANTIATE_TEST_SUITE_P(Both, suite, ::testing::Values("ondaro.dll", "ondarino.dll"),        \
                           [](const auto& param_info) {                                         \
                             return std::string(param_info.index == 0 ? "ondaro" : "ondarino"); \
                           })

}  // namespace wine_test

// The fixtures of the Windows tests: a DLL loaded afresh for each test, with
// new simulated instruments plugged into the relay driver's first device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "waveform_cases.h"
#include "wine_support.h"

namespace wine_test {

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

// The DLL of each generator.
inline const char* dll_of(waveform_testing::Generator generator) {
  return generator == waveform_testing::Generator::full ? ondaro_dll : ondarino_dll;
}

// A test of the DLL of the generator that each `Case` names in its field
// `generator`.
template <typename Case>
class DllCase : public DllTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override { load(dll_of(this->GetParam().generator)); }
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

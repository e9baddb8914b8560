// A port open on a simulated instrument that no other test reaches, with the
// requests it has taken since, for the waveform tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"
#include "link_state.h"
#include "port.h"
#include "registry.h"
#include "sim_names.h"
#include "waveform_requests.h"

namespace waveform_testing {

class SimulatedPort {
 public:
  // `options` as they follow "sim," in a device name, or empty.
  explicit SimulatedPort(std::string_view options = {}) {
    name_ = unique_sim_name("port", options.empty() ? "" : ',' + std::string(options));
    // The packet size is process-wide: each port starts without one, as a new
    // process does, so that a failed query shows.
    device_link::LNG_BUFFER = 0;
    slot_ = device_link::open_port(name_.c_str());
    instrument_ = sim::find_instrument(name_);
    if (instrument_ != nullptr) instrument_->clear_requests();
  }
  ~SimulatedPort() {
    if (slot_ != 0) device_link::SetPortCloseGen(handle());
  }
  SimulatedPort(const SimulatedPort&) = delete;
  SimulatedPort& operator=(const SimulatedPort&) = delete;

  bool is_open() const { return slot_ != 0 && instrument_ != nullptr; }
  std::int32_t slot() const { return slot_; }
  device_link::Handle handle() const { return device_link::handle_from_slot(slot_); }
  sim::Instrument& instrument() { return *instrument_; }
  // What the port has taken since it opened (the open's own requests left out).
  const std::vector<sim::Request>& requests() const { return instrument_->requests(); }

 private:
  std::string name_;
  std::int32_t slot_ = 0;
  sim::Instrument* instrument_ = nullptr;
};

}  // namespace waveform_testing

// A port open on a simulated instrument that no other test reaches, with the
// requests it has taken since, for the waveform tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"
#include "link_state.h"
#include "ondaro.h"
#include "port.h"
#include "registry.h"
#include "sim_names.h"

namespace waveform_testing {

class SimulatedPort {
 public:
  // `options` as they follow "sim," in a device name, or empty.
  explicit SimulatedPort(std::string_view options = {}) {
    name_ = unique_sim_name("port", options.empty() ? "" : "," + std::string(options));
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

// A request in a word or two: "data N" for N bytes on the data pipe,
// "command C/N" for N bytes of command code C, "read" for a reply read.
inline std::string describe(const sim::Request& request) {
  if (request.kind == sim::RequestKind::bulk_read) return "read";
  if (request.kind != sim::RequestKind::bulk_write) return "other";
  const std::string size = std::to_string(request.data.size());
  if (request.pipe == 0) return "data " + size;
  return "command " + std::to_string(request.data.empty() ? -1 : request.data[0]) + "/" + size;
}

inline std::vector<std::string> transcript(const std::vector<sim::Request>& requests) {
  std::vector<std::string> words;
  for (const sim::Request& request : requests) words.push_back(describe(request));
  return words;
}

inline const std::string marker = "command 1/1";
inline const std::vector<std::string> status_query = {"command 21/64", "read"};

// Every byte sent on the data pipe, in order.
inline std::vector<std::uint8_t> sample_bytes(const std::vector<sim::Request>& requests) {
  std::vector<std::uint8_t> bytes;
  for (const sim::Request& request : requests) {
    if (request.kind == sim::RequestKind::bulk_write && request.pipe == 0) {
      bytes.insert(bytes.end(), request.data.begin(), request.data.end());
    }
  }
  return bytes;
}

// The time from request `index` to the one after it.
inline std::chrono::nanoseconds gap_after(const std::vector<sim::Request>& requests,
                                          std::size_t index) {
  return requests.at(index + 1).time - requests.at(index).time;
}

// The tick counter counts whole milliseconds, so a wait of 100 ms can end up to
// 1 ms short on a finer clock.
inline constexpr auto marker_wait_at_least = std::chrono::milliseconds(99);

// A zeroed record (the sample array is 64 KB, too large for a test's stack).
inline std::unique_ptr<DATA_GENERATEUR> make_record(std::int32_t count, std::uint8_t time_base,
                                                    std::int32_t reload) {
  auto record = std::make_unique<DATA_GENERATEUR>();
  record->NbreData = count;
  record->BaseDeTemps = time_base;
  record->Reload = reload;
  return record;
}

}  // namespace waveform_testing

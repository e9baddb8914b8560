// The requests of a firmware download in words a test compares: each CPU
// hold or release and each segment write, with the CPU's state at the time.
// Shared by the tests of the Device link and of the built DLLs.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "instrument.h"

namespace firmware_testing {

struct Step {
  sim::RequestKind kind;
  std::uint16_t address;
  std::vector<std::uint8_t> data;
  bool cpu_held;
  bool operator==(const Step&) const = default;
};

inline void PrintTo(const Step& step, std::ostream* out) {
  *out << (step.kind == sim::RequestKind::vendor ? "vendor" : "anchor") << " 0x" << std::hex
       << step.address << std::dec << " " << step.data.size() << " bytes"
       << (step.cpu_held ? " held" : "");
}

inline std::vector<Step> steps(const sim::Instrument& instrument) {
  std::vector<Step> all;
  for (const sim::Request& request : instrument.requests()) {
    all.push_back({request.kind, request.address, request.data, request.cpu_held});
  }
  return all;
}

inline Step hold() { return {sim::RequestKind::vendor, 0xE600, {1}, false}; }
inline Step release() { return {sim::RequestKind::vendor, 0xE600, {0}, true}; }

inline Step anchor(std::uint16_t address, std::vector<std::uint8_t> data) {
  return {sim::RequestKind::anchor_download, address, std::move(data), true};
}

}  // namespace firmware_testing

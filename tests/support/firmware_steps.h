// The requests of a firmware download in words a test compares: each CPU
// hold or release and each segment write, with the CPU's state at the time;
// and a firmware file that shows each rule of the download.
// Shared by the tests of the Device link and of the built DLLs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hex_text.h"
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

// Segments in file order: 0x0000 (32 bytes, later partly overwritten), 0x3000
// (above the RAM limit), an empty one at 0x0100, 0x1F00 running past the limit,
// and 0x0008 over the first one.
inline std::string mixed_firmware() {
  return hex_text::contiguous_records(0x0000, 16, 32) +
         hex_text::contiguous_records(0x3000, 16, 16) + hex_text::data_record(0x0100, {}) +
         hex_text::contiguous_records(0x1F00, 64, 512) +
         hex_text::data_record(0x0008, {0xC1, 0xC2}) + hex_text::end_of_file;
}

// What the download of mixed_firmware() sends: the segments below the limit in
// table order, each with the image's final bytes.
inline std::vector<Step> mixed_firmware_steps() {
  std::vector<std::uint8_t> first = hex_text::pattern_bytes(0, 32);
  first[8] = 0xC1;
  first[9] = 0xC2;
  return {hold(),
          anchor(0x0000, first),
          anchor(0x0100, {}),
          anchor(0x1F00, hex_text::pattern_bytes(0x1F00, 512)),
          anchor(0x0008, {0xC1, 0xC2}),
          release()};
}

}  // namespace firmware_testing

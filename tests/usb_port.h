// What the tests of real devices share: a port opened by name that closes
// itself (before the mocked bus goes), and the command protocol spoken by hand
// through the raw transfer exports.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ondaro.h"

namespace usb_test {

class Port {
 public:
  explicit Port(const std::string& name);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  std::int32_t handle() const { return handle_; }

 private:
  std::int32_t handle_;
};

// The version reply, or "" when the query failed.
std::string version_of(std::int32_t handle);

// A waveform upload as the full generator makes it: the upload marker, every
// chunk on EpGenerateur followed by a status query, the marker again, and the
// full start command.
void upload_full_by_hand(std::int32_t handle, std::span<const std::uint8_t> samples,
                         std::size_t chunk_size);

// The compact generator's: the marker, the chunks without status queries, and
// the five-byte start command.
void upload_compact_by_hand(std::int32_t handle, std::span<const std::uint8_t> samples,
                            std::size_t chunk_size, std::uint16_t reload);

// A firmware load: hold the CPU, write each segment to RAM, release the CPU.
struct Segment {
  std::uint16_t address;
  std::vector<std::uint8_t> bytes;
};
void download_firmware_by_hand(std::int32_t handle, const std::vector<Segment>& segments);

}  // namespace usb_test

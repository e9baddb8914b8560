// A capture file read back: the pcap header and each usbmon record, decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct CapturedRecord {
  std::vector<std::uint8_t> bytes;  // the 64-byte usbmon header and its data, as written
  std::uint64_t id = 0;
  char type = 0;  // 'S' submission, 'C' completion
  std::uint8_t transfer = 0;
  std::uint8_t endpoint = 0;
  bool has_setup = false;
  std::int32_t status = 0;
  std::uint32_t length = 0;
  std::uint32_t captured = 0;  // data bytes that the header announces
  std::array<std::uint8_t, 8> setup{};
  std::vector<std::uint8_t> data;
};

struct Capture {
  std::uint32_t magic = 0;
  std::uint32_t link_type = 0;
  std::vector<CapturedRecord> records;  // up to the first truncated one
  std::size_t left_over = 0;            // bytes after them: a torn record
};

Capture read_capture(const std::string& path);

// A record's bytes with its URB id and time stamp blanked, for comparing two captures.
std::vector<std::uint8_t> without_id_and_time(const CapturedRecord& record);

}  // namespace test

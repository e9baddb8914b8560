/*
 * Reads a whole pcap file into memory and walks it record by record, decoding each usbmon header
 * and its data. The walk stops at the first record that is cut short or too small, and what
 * remains is counted, so a torn capture still gives its good records.
 */
#include "capture_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "ezusb.h"

namespace test {
namespace {

constexpr std::size_t file_header_size = 24;
constexpr std::size_t record_header_size = 16;
constexpr std::size_t usbmon_header_size = 64;

// Needs at least the 64 header bytes; read_capture checks that before it calls.
CapturedRecord decode(std::vector<std::uint8_t> bytes) {
  CapturedRecord record;
  const std::uint8_t* header = bytes.data();
  record.id = ezusb::read_le<std::uint64_t>(header);
  record.type = static_cast<char>(header[8]);
  record.transfer = header[9];
  record.endpoint = header[10];
  // usbmon marks a setup packet that is present with a zero flag.
  record.has_setup = header[14] == 0;
  record.status = static_cast<std::int32_t>(ezusb::read_le<std::uint32_t>(header + 28));
  record.length = ezusb::read_le<std::uint32_t>(header + 32);
  record.captured = ezusb::read_le<std::uint32_t>(header + 36);
  std::copy_n(header + 40, 8, record.setup.begin());
  // The announced count can exceed what was stored, so the copy ends at the record's end: 100
  // bytes stored with 50 announced give 36.
  const std::size_t end = std::min(bytes.size(), usbmon_header_size + record.captured);
  record.data.assign(bytes.begin() + usbmon_header_size,
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
  // Moved last, since the reads above still use the buffer.
  record.bytes = std::move(bytes);
  return record;
}

}  // namespace

Capture read_capture(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  Capture capture;
  // A missing or short file gives an empty capture, with its magic still 0.
  if (bytes.size() < file_header_size) return capture;
  capture.magic = ezusb::read_le<std::uint32_t>(bytes.data());
  capture.link_type = ezusb::read_le<std::uint32_t>(bytes.data() + 20);
  std::size_t at = file_header_size;
  while (at + record_header_size <= bytes.size()) {
    const std::size_t included = ezusb::read_le<std::uint32_t>(bytes.data() + at + 8);
    const std::size_t data_at = at + record_header_size;
    if (included < usbmon_header_size || data_at + included > bytes.size()) break;
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(data_at);
    capture.records.push_back(decode({begin, begin + static_cast<std::ptrdiff_t>(included)}));
    at = data_at + included;
  }
  // Zero when the last record ends exactly at the end of the file.
  capture.left_over = bytes.size() - at;
  return capture;
}

std::vector<std::uint8_t> without_id_and_time(const CapturedRecord& record) {
  std::vector<std::uint8_t> bytes = record.bytes;
  std::fill_n(bytes.begin(), 8, 0);        // URB id
  std::fill_n(bytes.begin() + 16, 12, 0);  // time stamp
  return bytes;
}

}  // namespace test

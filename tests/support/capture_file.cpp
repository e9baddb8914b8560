#include "capture_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace test {
namespace {

constexpr std::size_t file_header_size = 24;
constexpr std::size_t record_header_size = 16;
constexpr std::size_t usbmon_header_size = 64;

std::uint64_t little_endian(const std::uint8_t* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

CapturedRecord decode(std::vector<std::uint8_t> bytes) {
  CapturedRecord record;
  const std::uint8_t* header = bytes.data();
  record.id = little_endian(header, 8);
  record.type = static_cast<char>(header[8]);
  record.transfer = header[9];
  record.endpoint = header[10];
  record.has_setup = header[14] == 0;
  record.status = static_cast<std::int32_t>(little_endian(header + 28, 4));
  record.length = static_cast<std::uint32_t>(little_endian(header + 32, 4));
  record.captured = static_cast<std::uint32_t>(little_endian(header + 36, 4));
  std::copy_n(header + 40, 8, record.setup.begin());
  const std::size_t end = std::min(bytes.size(), usbmon_header_size + record.captured);
  record.data.assign(bytes.begin() + usbmon_header_size,
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
  record.bytes = std::move(bytes);
  return record;
}

}  // namespace

Capture read_capture(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  Capture capture;
  if (bytes.size() < file_header_size) return capture;
  capture.magic = static_cast<std::uint32_t>(little_endian(bytes.data(), 4));
  capture.link_type = static_cast<std::uint32_t>(little_endian(bytes.data() + 20, 4));
  std::size_t at = file_header_size;
  while (at + record_header_size <= bytes.size()) {
    const auto included = static_cast<std::size_t>(little_endian(bytes.data() + at + 8, 4));
    const std::size_t data_at = at + record_header_size;
    if (included < usbmon_header_size || data_at + included > bytes.size()) break;
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(data_at);
    capture.records.push_back(decode({begin, begin + static_cast<std::ptrdiff_t>(included)}));
    at = data_at + included;
  }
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

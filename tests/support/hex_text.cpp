/*
 * Builds Intel HEX lines with correct checksums and fills runs of them with bytes computed from
 * their addresses, so a test can work out the expected memory without parsing the text.
 */
#include "hex_text.h"

#include <algorithm>
#include <cstdio>

namespace hex_text {

std::string record(std::uint8_t type, std::uint16_t address,
                   const std::vector<std::uint8_t>& data) {
  // The count field is one byte, so a record holds at most 255 data bytes.
  const auto count = static_cast<std::uint8_t>(data.size());
  std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
  char field[16];
  std::snprintf(field, sizeof field, "%02X%04X%02X", count, address, type);
  std::string line = std::string(":") + field;
  for (const std::uint8_t byte : data) {
    std::snprintf(field, sizeof field, "%02X", byte);
    line += field;
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  // The checksum brings the sum of all the record's bytes to 0 modulo 256: type 1 with no data at
  // address 0 sums to 1 and ends in FF.
  std::snprintf(field, sizeof field, "%02X", static_cast<std::uint8_t>(-sum));
  return line + field + "\n";
}

std::string data_record(std::uint16_t address, const std::vector<std::uint8_t>& data) {
  return record(data_type, address, data);
}

std::uint8_t pattern_byte(std::uint32_t address) {
  // The high part makes pages differ: address 0 gives 1, address 0x100 gives 2.
  return static_cast<std::uint8_t>(address * 7 + (address >> 8) + 1);
}

std::vector<std::uint8_t> pattern_bytes(std::uint32_t address, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = pattern_byte(address + static_cast<std::uint32_t>(i));
  }
  return bytes;
}

std::string contiguous_records(std::uint32_t start, std::size_t record_size, std::size_t total) {
  std::string text;
  // record_size must not be zero, or the offset would never advance. A total of 40 in records of
  // 16 gives 16, 16 and 8 bytes.
  for (std::size_t offset = 0; offset < total; offset += record_size) {
    const auto address = static_cast<std::uint32_t>(start + offset);
    text += data_record(static_cast<std::uint16_t>(address),
                        pattern_bytes(address, std::min(record_size, total - offset)));
  }
  return text;
}

}  // namespace hex_text

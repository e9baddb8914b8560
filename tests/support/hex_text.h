// Intel HEX text for tests: packed records with their checksums, and runs of
// contiguous data records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hex_text {

inline constexpr std::uint8_t data_type = 0;
inline constexpr char end_of_file[] = ":00000001FF\n";

// One packed record and its line feed.
std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data);
std::string data_record(std::uint16_t address, const std::vector<std::uint8_t>& data);

// The byte that the runs below store at `address`: varied, so that a byte in
// the wrong place shows.
std::uint8_t pattern_byte(std::uint32_t address);
std::vector<std::uint8_t> pattern_bytes(std::uint32_t address, std::size_t count);

// Data records of `record_size` bytes from `start`, `total` bytes in all (the
// last one shorter when needed), each byte the pattern byte of its address.
std::string contiguous_records(std::uint32_t start, std::size_t record_size, std::size_t total);

}  // namespace hex_text

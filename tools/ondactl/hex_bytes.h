// Bytes written as hexadecimal text, as the raw transfer commands take and print them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondactl {

// Pairs of hex digits, in groups that spaces, colons or commas may separate:
// "0f11", "0f 11", "0f:11". Throws UsageError for anything else, or no bytes.
std::vector<std::uint8_t> parse_hex_bytes(std::string_view text);

// Appends the byte as two lower-case digits.
void append_hex(std::string& out, std::uint8_t byte);

// Two lower-case digits a byte, separated by spaces, 16 bytes a line.
std::string format_hex(std::span<const std::uint8_t> bytes);

}  // namespace ondactl

/*
 * Converts between typed hex text and bytes. Parsing takes one group at a time and checks all of
 * it before converting, so an error quotes the group as typed; formatting relies on the one-byte
 * append.
 */
#include "hex_bytes.h"

#include <charconv>

#include "errors.h"

namespace ondactl {

std::vector<std::uint8_t> parse_hex_bytes(std::string_view text) {
  constexpr std::string_view separators = " \t:,";
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = text.find_first_not_of(separators); at != std::string_view::npos;
       at = text.find_first_not_of(separators, at)) {
    // For the last group the search returns npos, and substr cuts the oversized length to the end
    // of the text.
    const std::string_view group = text.substr(at, text.find_first_of(separators, at) - at);
    at += group.size();
    // from_chars below is not asked for its result, so a non-digit has to be caught here.
    if (group.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      throw UsageError("HEXBYTES: '" + std::string(group) + "' is not hexadecimal");
    }
    if (group.size() % 2 != 0) {
      throw UsageError("HEXBYTES: '" + std::string(group) +
                       "' has an odd number of digits; write each byte as two");
    }
    for (std::size_t i = 0; i < group.size(); i += 2) {
      std::uint8_t byte = 0;
      std::from_chars(group.data() + i, group.data() + i + 2, byte, 16);
      bytes.push_back(byte);
    }
  }
  if (bytes.empty()) throw UsageError("HEXBYTES: no bytes given");
  return bytes;
}

void append_hex(std::string& out, std::uint8_t byte) {
  constexpr char digits[] = "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

std::string format_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The separator goes before a byte, so none trails: byte 16 starts the second line.
    if (i > 0) out += i % 16 == 0 ? '\n' : ' ';
    append_hex(out, bytes[i]);
  }
  return out;
}

}  // namespace ondactl

/*
 * Turns a counted Automation string into NUL-terminated text in the caller's buffer, measuring it
 * before any copy. A null string counts as empty text and succeeds.
 */
#include "string_rules.h"

#include <cstdint>
#include <cstring>

namespace device_link {
namespace {

bool refuse(std::span<char> buffer) {
  if (!buffer.empty()) buffer[0] = '\0';
  return false;
}

}  // namespace

bool narrow_vb_string(BSTR text, std::span<char> buffer) {
  const std::uint32_t length = text == nullptr ? 0 : platform::string_byte_length(text);
  // Equality is refused too, to keep room for the NUL: a 52-byte buffer takes at most 51
  // characters.
  if (length >= buffer.size()) return refuse(buffer);
  if (length > 0) std::memcpy(buffer.data(), text, length);
  buffer[length] = '\0';
  return true;
}

bool narrow_c_string(BSTR text, std::span<char> buffer) {
  const std::uint32_t characters = text == nullptr ? 0 : platform::string_byte_length(text) / 2;
  if (characters >= buffer.size()) return refuse(buffer);
  for (std::uint32_t i = 0; i < characters; ++i) {
    buffer[i] = static_cast<char>(text[i] & 0xFF);
  }
  buffer[characters] = '\0';
  return true;
}

}  // namespace device_link

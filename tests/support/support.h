// Small helpers shared by the test suites.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bstr.h"
#include "ondaro.h"

namespace test {

// 8-bit text, as a Visual Basic caller passes it.
inline Bstr narrow(std::string_view text) {
  return Bstr(ondaro_bstr_from_bytes(text.data(), static_cast<std::uint32_t>(text.size())));
}

// 16-bit text, as a C caller passes it.
inline Bstr wide(std::u16string_view text) {
  return Bstr(ondaro_bstr_from_bytes(text.data(), static_cast<std::uint32_t>(text.size() * 2)));
}

// The bytes of an Automation string.
inline std::string bytes_of(BSTR text) {
  return std::string(reinterpret_cast<const char*>(text), ondaro_bstr_byte_length(text));
}

// The byte count at the head of a length-prefixed block (SendUSBDataX,
// GetUSBDataX), in this host's byte order as a caller lays it out.
inline void set_block_count(std::uint8_t* block, std::uint32_t count) {
  std::memcpy(block, &count, sizeof count);
}

inline std::uint32_t block_count(const std::uint8_t* block) {
  std::uint32_t count = 0;
  std::memcpy(&count, block, sizeof count);
  return count;
}

}  // namespace test

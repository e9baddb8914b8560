// The EZ-USB general-purpose driver's requests and records, as both sides of the
// seam speak them: the Device link issues them, a driver answers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ezusb {

inline constexpr std::uint32_t request_pipe_information = 0x222000;
inline constexpr std::uint32_t request_device_descriptor = 0x222004;
inline constexpr std::uint32_t request_vendor = 0x222014;
inline constexpr std::uint32_t request_bulk_read = 0x22204E;
inline constexpr std::uint32_t request_bulk_write = 0x222051;
inline constexpr std::uint32_t request_anchor_download = 0x22206D;

// The pipe table (USBD_INTERFACE_INFORMATION with room for 16 pipes): the pipe
// count at byte 12, pipe i at byte 16 + 20 * i with its endpoint address at byte 2.
inline constexpr std::size_t interface_information_size = 336;
inline constexpr std::uint32_t max_pipes = 16;
inline constexpr std::size_t pipe_count_offset = 12;
inline constexpr std::size_t pipe_entry_size = 20;
inline constexpr std::size_t device_descriptor_size = 18;

inline constexpr std::size_t pipe_entry_offset(std::uint32_t pipe) {
  return 16 + pipe_entry_size * pipe;
}

// Pipe entry fields: maximum packet size (u16), endpoint (u8), interval (u8),
// pipe type (u32), pipe handle (u32), maximum transfer size (u32), flags (u32).
inline constexpr std::uint32_t pipe_type_bulk = 2;

inline std::uint32_t read_u32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

inline void write_u32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t pipe_count(const std::uint8_t* table) {
  return read_u32(table + pipe_count_offset);
}

inline std::uint8_t endpoint_address(const std::uint8_t* table, std::uint32_t pipe) {
  return table[pipe_entry_offset(pipe) + 2];
}

inline bool is_in_endpoint(std::uint8_t endpoint) { return (endpoint & 0x80) != 0; }

// The 10-byte vendor-request record.
struct VendorRequest {
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t length;
  std::uint8_t direction;
  std::uint8_t data;
};
inline constexpr std::size_t vendor_request_size = 10;

inline void encode(const VendorRequest& request, std::uint8_t* record) {
  std::memset(record, 0, vendor_request_size);
  record[0] = request.request;
  record[2] = static_cast<std::uint8_t>(request.value);
  record[3] = static_cast<std::uint8_t>(request.value >> 8);
  record[4] = static_cast<std::uint8_t>(request.index);
  record[5] = static_cast<std::uint8_t>(request.index >> 8);
  record[6] = static_cast<std::uint8_t>(request.length);
  record[7] = static_cast<std::uint8_t>(request.length >> 8);
  record[8] = request.direction;
  record[9] = request.data;
}

inline VendorRequest decode_vendor_request(const std::uint8_t* record) {
  return VendorRequest{record[0],
                       static_cast<std::uint16_t>(record[2] | record[3] << 8),
                       static_cast<std::uint16_t>(record[4] | record[5] << 8),
                       static_cast<std::uint16_t>(record[6] | record[7] << 8),
                       record[8],
                       record[9]};
}

}  // namespace ezusb

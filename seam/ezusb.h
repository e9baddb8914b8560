// The EZ-USB general-purpose driver's requests and records, as both sides of the
// seam speak them: the Device link issues them, a driver answers them.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ezusb {

inline constexpr std::uint32_t request_pipe_information = 0x222000;
inline constexpr std::uint32_t request_device_descriptor = 0x222004;
inline constexpr std::uint32_t request_vendor = 0x222014;
inline constexpr std::uint32_t request_bulk_read = 0x22204E;
inline constexpr std::uint32_t request_bulk_write = 0x222051;
inline constexpr std::uint32_t request_anchor_download = 0x22206D;

// How long one request may take where the libraries bound it: each transfer of
// the libusb driver, and the wait for a request that a Windows driver leaves pending.
inline constexpr std::uint32_t request_time_limit_ms = 1000;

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

// Every word of the driver's records is little-endian, whatever the host's own
// byte order: these two are how either side writes and reads one.
template <std::unsigned_integral Word>
constexpr void write_le(std::uint8_t* bytes, Word value) {
  for (std::size_t i = 0; i < sizeof value; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <std::unsigned_integral Word>
constexpr Word read_le(const std::uint8_t* bytes) {
  Word value = 0;
  for (std::size_t i = 0; i < sizeof value; ++i)
    value |= static_cast<Word>(Word{bytes[i]} << (8 * i));
  return value;
}

// The inputs of the bulk requests (the pipe index, 32-bit) and of the anchor
// download (the RAM offset, 16-bit).
inline constexpr std::size_t pipe_record_size = 4;
inline constexpr std::size_t ram_offset_record_size = 2;

// What a driver reports for one pipe; the pipe handle and flags stay 0.
struct PipeEntry {
  std::uint16_t maximum_packet_size;
  std::uint8_t endpoint;
  std::uint8_t interval;
  std::uint32_t type;
  std::uint32_t maximum_transfer_size;
};
inline constexpr std::uint32_t default_maximum_transfer_size = 65536;

inline void write_pipe_entry(std::uint8_t* table, std::uint32_t pipe, const PipeEntry& entry) {
  std::uint8_t* bytes = table + pipe_entry_offset(pipe);
  write_le(bytes, entry.maximum_packet_size);
  bytes[2] = entry.endpoint;
  bytes[3] = entry.interval;
  write_le(bytes + 4, entry.type);
  write_le(bytes + 12, entry.maximum_transfer_size);
}

// Lays out the pipe table of an interface with these pipes (at most max_pipes);
// returns the bytes of it that fit in `table`, which receives them.
inline std::uint32_t write_interface_information(std::uint8_t interface_class,
                                                 std::uint8_t subclass, std::uint8_t protocol,
                                                 std::span<const PipeEntry> pipes,
                                                 std::span<std::uint8_t> table) {
  std::uint8_t bytes[interface_information_size] = {};
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(pipes.size(), max_pipes));
  const auto length = static_cast<std::uint16_t>(pipe_entry_offset(count));
  write_le(bytes, length);
  bytes[4] = interface_class;
  bytes[5] = subclass;
  bytes[6] = protocol;
  write_le(bytes + pipe_count_offset, count);
  for (std::uint32_t pipe = 0; pipe < count; ++pipe) write_pipe_entry(bytes, pipe, pipes[pipe]);
  const auto written = std::min<std::size_t>(length, table.size());
  std::copy_n(bytes, written, table.begin());
  return static_cast<std::uint32_t>(written);
}

inline std::uint32_t pipe_count(const std::uint8_t* table) {
  return read_le<std::uint32_t>(table + pipe_count_offset);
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
  write_le(record + 2, request.value);
  write_le(record + 4, request.index);
  write_le(record + 6, request.length);
  record[8] = request.direction;
  record[9] = request.data;
}

inline VendorRequest decode_vendor_request(const std::uint8_t* record) {
  return VendorRequest{record[0],
                       read_le<std::uint16_t>(record + 2),
                       read_le<std::uint16_t>(record + 4),
                       read_le<std::uint16_t>(record + 6),
                       record[8],
                       record[9]};
}

}  // namespace ezusb

// Opening and closing the device object, and the instrument's three queries.
#pragma once

#include <cstdint>

#include "link_state.h"
#include "protocol.h"

namespace device_link {

inline constexpr std::size_t max_device_name_length = 54;
inline constexpr std::size_t port_name_buffer_size = 52;

// 1 and the handle in `handle_out` when opened; 0 otherwise. A name longer than
// max_device_name_length is refused before anything is tried.
std::int32_t OpenDeviceGen(Handle* handle_out, const char* name);
// The same for a name of any length.
std::int32_t open_device_named(Handle* handle_out, const char* name);
void GetPipeInfoGen(Handle handle);
void GetDeviceDescriptorGen(Handle handle);
void InitEventGen();
// The packet size that the bus-speed query set (full_speed_packet_size or
// high_speed_packet_size); 0 when it failed.
std::int32_t DefineUSBGen(Handle handle);
// The status byte, sign-extended; 0 when no reply came.
std::int32_t IsBusyGen(Handle handle);
std::int32_t SetPortCloseGen(Handle handle);

// The whole open of a port from its narrow name: the handle slot, 0 on failure.
std::int32_t open_port(const char* name);
// The same for a name of any length.
std::int32_t open_port_named(const char* name);

// The version query: 0 when the send or the read moved nothing, else the bytes
// of the reply packet that arrived in `reply` (the rest of it reads 0).
std::uint32_t query_version(Handle handle, std::uint8_t (&reply)[reply_packet_size]);

}  // namespace device_link

// Bulk transfers on the instrument's pipes, the millisecond wait, and the
// command protocol that the firmware speaks on those pipes.
#pragma once

#include <cstdint>

#include "link_state.h"

namespace device_link {

// Pipe indexes of the protocol.
inline constexpr std::uint32_t EpGenerateur = 0;  // sample data out
inline constexpr std::uint32_t EpCommande = 1;    // command packets out
inline constexpr std::uint32_t EpReponse = 2;     // reply packets in

// Command codes, at byte 0 of a command packet.
inline constexpr std::uint8_t upload_marker_code = 1;
inline constexpr std::uint8_t start_once_code = 2;
inline constexpr std::uint8_t start_repeat_code = 3;
inline constexpr std::uint8_t stop_code = 4;
inline constexpr std::uint8_t bus_speed_query_code = 15;
inline constexpr std::uint8_t version_query_code = 17;
inline constexpr std::uint8_t status_query_code = 21;

inline constexpr std::uint32_t query_packet_size = 64;

// One bulk request of ldatalenUSB bytes on `pipe`, read or write as the pipe
// table says; 1 when bytes moved. A pipe that the table does not list is not
// sent to the driver: nothing moves and ldatalenUSB becomes 0.
std::int32_t BulkTransferGen(Handle handle, void* buffer, std::uint8_t pipe);

// Both move `length` bytes in the pipe's direction (only the low 8 bits of
// `pipe` count); SendPIPEGen answers 1 or 0, GetPIPEGen the bytes moved.
std::int32_t SendPIPEGen(Handle handle, void* buffer, std::uint32_t length, std::uint32_t pipe);
std::uint32_t GetPIPEGen(Handle handle, void* buffer, std::uint32_t length, std::uint32_t pipe);

// Busy-waits on the tick counter until `ms` milliseconds have passed.
void WaitTempo(std::uint32_t ms);

// Milliseconds since `start` on the tick counter, correct across its wrap.
std::uint32_t ticks_since(std::uint32_t start);

}  // namespace device_link

// The protocol that the instrument's firmware speaks on its pipes: which pipe
// carries what, the command codes at byte 0 of a command packet, and the sizes
// of the packets on either side.
#pragma once

#include <cstdint>

namespace device_link {

// Pipe indexes.
inline constexpr std::uint32_t EpGenerateur = 0;  // sample data out
inline constexpr std::uint32_t EpCommande = 1;    // command packets out
inline constexpr std::uint32_t EpReponse = 2;     // reply packets in

// Command codes.
inline constexpr std::uint8_t upload_marker_code = 1;
inline constexpr std::uint8_t start_once_code = 2;
inline constexpr std::uint8_t start_repeat_code = 3;
inline constexpr std::uint8_t stop_code = 4;
inline constexpr std::uint8_t bus_speed_query_code = 15;
inline constexpr std::uint8_t version_query_code = 17;
inline constexpr std::uint8_t status_query_code = 21;

// Bulk packet sizes: the bus-speed reply's byte 0 is full_speed_reply at full
// speed; anything else means high speed.
inline constexpr std::int32_t full_speed_packet_size = 64;
inline constexpr std::int32_t high_speed_packet_size = 512;
inline constexpr std::uint8_t full_speed_reply = 1;

// A query goes out as one packet and its reply comes back as one.
inline constexpr std::uint32_t query_packet_size = 64;
inline constexpr std::uint32_t reply_packet_size = 64;

// The start commands: the full one, which LanceRapide also sends, and the
// compact generator's.
inline constexpr std::uint32_t full_start_command_size = 64;
inline constexpr std::uint32_t compact_start_command_size = 5;

// The start code for a Loop value: only 1 repeats, so that no value sends the
// code of another command.
constexpr std::uint8_t start_code(std::uint8_t loop) {
  return loop == 1 ? start_repeat_code : start_once_code;
}

// After an upload marker the firmware takes this long before the next packet.
inline constexpr std::uint32_t upload_marker_wait_ms = 100;

}  // namespace device_link

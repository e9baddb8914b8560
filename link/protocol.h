// The protocol's facts (protocol_facts.h) by the names the Device link's code
// uses, and the start code that the link derives from them.
#pragma once

#include <cstdint>

#include "protocol_facts.h"

namespace device_link {

inline constexpr auto EpGenerateur = protocol::facts.EpGenerateur;
inline constexpr auto EpCommande = protocol::facts.EpCommande;
inline constexpr auto EpReponse = protocol::facts.EpReponse;

inline constexpr auto upload_marker_code = protocol::facts.upload_marker_code;
inline constexpr auto start_once_code = protocol::facts.start_once_code;
inline constexpr auto start_repeat_code = protocol::facts.start_repeat_code;
inline constexpr auto stop_code = protocol::facts.stop_code;
inline constexpr auto bus_speed_query_code = protocol::facts.bus_speed_query_code;
inline constexpr auto version_query_code = protocol::facts.version_query_code;
inline constexpr auto status_query_code = protocol::facts.status_query_code;

inline constexpr auto full_speed_packet_size = protocol::facts.full_speed_packet_size;
inline constexpr auto high_speed_packet_size = protocol::facts.high_speed_packet_size;
inline constexpr auto full_speed_reply = protocol::facts.full_speed_reply;
inline constexpr auto query_packet_size = protocol::facts.query_packet_size;
inline constexpr auto reply_packet_size = protocol::facts.reply_packet_size;
inline constexpr auto full_start_command_size = protocol::facts.full_start_command_size;
inline constexpr auto compact_start_command_size = protocol::facts.compact_start_command_size;
inline constexpr auto upload_marker_wait_ms = protocol::facts.upload_marker_wait_ms;

// The start code for a Loop value: only 1 repeats, so that no value sends the
// code of another command.
constexpr std::uint8_t start_code(std::uint8_t loop) {
  return loop == 1 ? start_repeat_code : start_once_code;
}

}  // namespace device_link

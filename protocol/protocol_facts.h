// The protocol that the instrument's firmware speaks: which pipe carries what,
// the command codes at byte 0 of a command packet, the sizes of the packets on
// either side, and what its boot loader and USB interface look like.
//
// The facts stand one `.field = value,` a line, as the models' do, so that the
// Python package and the dissector are generated from this header.
#pragma once

#include <cstdint>

namespace protocol {

struct Facts {
  // Pipe indexes, in the order of the instrument's pipe table.
  std::uint32_t EpGenerateur;  // sample data out
  std::uint32_t EpCommande;    // command packets out
  std::uint32_t EpReponse;     // reply packets in

  // The endpoint address of each pipe.
  std::uint8_t data_endpoint;
  std::uint8_t command_endpoint;
  std::uint8_t reply_endpoint;

  // Command codes.
  std::uint8_t upload_marker_code;
  std::uint8_t start_once_code;
  std::uint8_t start_repeat_code;
  std::uint8_t stop_code;
  std::uint8_t bus_speed_query_code;
  std::uint8_t version_query_code;
  std::uint8_t status_query_code;

  // Bulk packet sizes: byte 0 of the bus-speed reply is full_speed_reply at full
  // speed; anything else means high speed, and the instrument sends high_speed_reply.
  std::int32_t full_speed_packet_size;
  std::int32_t high_speed_packet_size;
  std::uint8_t full_speed_reply;
  std::uint8_t high_speed_reply;

  // A query goes out as one packet and its reply comes back as one.
  std::uint32_t query_packet_size;
  std::uint32_t reply_packet_size;

  // The start commands: the full one, which LanceRapide also sends, and the
  // compact generator's. The instrument tells them apart by their length.
  std::uint32_t full_start_command_size;
  std::uint32_t compact_start_command_size;

  // After an upload marker the firmware takes this long before the next packet.
  std::uint32_t upload_marker_wait_ms;

  // The boot loader: the vendor request that writes the FX2's memory, the CPU
  // control register (bit 0 holds the CPU in reset), and the end of the RAM the
  // firmware runs from.
  std::uint8_t firmware_load_request;
  std::uint16_t cpu_control_register;
  std::uint32_t boot_ram_limit;

  // The class of the instrument's interface 0: vendor-specific.
  std::uint8_t interface_class;
};

inline constexpr Facts facts{
    .EpGenerateur = 0,
    .EpCommande = 1,
    .EpReponse = 2,
    .data_endpoint = 0x02,
    .command_endpoint = 0x01,
    .reply_endpoint = 0x81,
    .upload_marker_code = 1,
    .start_once_code = 2,
    .start_repeat_code = 3,
    .stop_code = 4,
    .bus_speed_query_code = 15,
    .version_query_code = 17,
    .status_query_code = 21,
    .full_speed_packet_size = 64,
    .high_speed_packet_size = 512,
    .full_speed_reply = 1,
    .high_speed_reply = 0,
    .query_packet_size = 64,
    .reply_packet_size = 64,
    .full_start_command_size = 64,
    .compact_start_command_size = 5,
    .upload_marker_wait_ms = 100,
    .firmware_load_request = 0xA0,
    .cpu_control_register = 0xE600,
    .boot_ram_limit = 0x2000,
    .interface_class = 0xFF,
};

}  // namespace protocol

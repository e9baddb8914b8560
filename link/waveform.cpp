/*
 * Builds the start and stop commands and sends them on EpCommande; no samples travel here, and
 * start_again drops the result of its send.
 */
#include "waveform.h"

#include <algorithm>

#include "transfers.h"

namespace device_link {

void build_full_start_command(std::span<std::uint8_t, full_start_command_size> packet,
                              std::uint8_t loop, std::uint8_t time_base, std::int32_t reload) {
  std::ranges::fill(packet, std::uint8_t{0});
  packet[0] = start_code(loop);
  packet[1] = time_base;
  // The reload value goes low byte first: 1000 is 0x03E8, so byte 2 is 0xE8 and byte 3 is 0x03.
  packet[2] = static_cast<std::uint8_t>(reload);
  packet[3] = static_cast<std::uint8_t>(reload >> 8);
}

void start_again(Handle handle, std::uint8_t loop, const DATA_GENERATEUR& record) {
  std::uint8_t packet[full_start_command_size];
  build_full_start_command(packet, loop, record.BaseDeTemps, record.Reload);
  SendPIPEGen(handle, packet, sizeof packet, EpCommande);
}

std::int32_t stop_generator(Handle handle) {
  std::uint8_t packet[1] = {stop_code};
  return SendPIPEGen(handle, packet, sizeof packet, EpCommande);
}

}  // namespace device_link

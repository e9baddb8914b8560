// Start without upload, and stop: the same in both libraries.
#include "waveform.h"

#include <algorithm>

#include "link_state.h"
#include "ondaro.h"
#include "transfers.h"

using namespace device_link;

namespace device_link {

void build_full_start_command(std::span<std::uint8_t, full_start_command_size> packet,
                              std::uint8_t loop, std::uint8_t time_base, std::int32_t reload) {
  std::ranges::fill(packet, std::uint8_t{0});
  packet[0] = static_cast<std::uint8_t>(start_once_code + loop);
  packet[1] = time_base;
  packet[2] = static_cast<std::uint8_t>(reload);
  packet[3] = static_cast<std::uint8_t>(reload >> 8);
}

}  // namespace device_link

namespace {

std::int32_t start_again(std::int32_t slot, std::int32_t loop, const DATA_GENERATEUR* record) {
  if (record == nullptr) return 0;
  std::uint8_t packet[full_start_command_size];
  build_full_start_command(packet, static_cast<std::uint8_t>(loop), record->BaseDeTemps,
                           record->Reload);
  SendPIPEGen(handle_from_slot(slot), packet, sizeof packet, EpCommande);
  return 0;
}

std::int32_t stop(std::int32_t slot) {
  std::uint8_t packet[1] = {stop_code};
  return SendPIPEGen(handle_from_slot(slot), packet, sizeof packet, EpCommande);
}

}  // namespace

extern "C" {

int32_t VB_DECL LanceRapide(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return start_again(hHandle, Loop, Generateur);
}

int32_t VC_DECL _LanceRapide(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return start_again(hHandle, Loop, Generateur);
}

int32_t VB_DECL StopGenerateur(int32_t hHandle) { return stop(hHandle); }

int32_t VC_DECL _StopGenerateur(int32_t hHandle) { return stop(hHandle); }

}  // extern "C"

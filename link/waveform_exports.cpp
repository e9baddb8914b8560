// Exports of start without upload and stop. LanceRapide answers 0 whatever
// happens; a null record sends nothing.
#include "ondaro.h"
#include "waveform.h"

using namespace device_link;

namespace {

std::int32_t lance_rapide(std::int32_t slot, std::int32_t loop, const DATA_GENERATEUR* record) {
  return holding(ProcessLock::link, [&] {
    if (record != nullptr)
      start_again(handle_from_slot(slot), static_cast<std::uint8_t>(loop), *record);
    return 0;
  });
}

}  // namespace

extern "C" {

int32_t VB_DECL LanceRapide(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return lance_rapide(hHandle, Loop, Generateur);
}

int32_t VC_DECL _LanceRapide(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return lance_rapide(hHandle, Loop, Generateur);
}

int32_t VB_DECL StopGenerateur(int32_t hHandle) {
  return with_link_locked<stop_generator>(hHandle);
}

int32_t VC_DECL _StopGenerateur(int32_t hHandle) {
  return with_link_locked<stop_generator>(hHandle);
}

}  // extern "C"

/*
 * Polls the status byte for the ready handshake after each chunk, and instantiates the upload
 * template for models::full.
 */
#include "upload.h"

#include "full.h"
#include "port.h"

namespace full_generator {

using namespace device_link;

std::uint8_t TestBusy(Handle handle, std::int32_t ms) {
  const std::uint32_t start = tick_count();
  for (;;) {
    const std::int32_t status = IsBusyGen(handle);
    // The query's own duration counts: with ms 500, a nonzero status seen at 500 still gives 0.
    if (static_cast<std::int64_t>(ticks_since(start)) >= ms) return 0;
    if (status != 0) return 1;
  }
}

std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur) {
  return upload<models::full>(handle, Loop, Generateur);
}

}  // namespace full_generator

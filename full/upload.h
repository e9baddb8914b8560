// The full generator's upload: 16-bit samples in packet-sized chunks, each
// acknowledged through the ready handshake, then the full start command.
#pragma once

#include <cstdint>

#include "link_state.h"
#include "ondaro.h"

namespace full_generator {

using device_link::Handle;

// Clamps the record in place to the limits of models::full (NbreData, BaseDeTemps,
// Reload), uploads its first NbreData samples and starts them: repeating when
// Loop is 1, once for any other value. NbreData is lowered by
// each chunk once the instrument has reported ready. Results as upload_and_start
// gives them (waveform_upload.h); upload_interrupted also when a chunk was not
// acknowledged within models::full.ready_time_limit_ms.
std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur);

// Asks the status until it reads nonzero (1) or `ms` milliseconds have passed
// (0). The time is looked at first: a ready reply that comes too late is 0.
std::uint8_t TestBusy(Handle handle, std::int32_t ms);

}  // namespace full_generator

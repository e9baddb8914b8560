// The compact generator's upload: 8-bit samples in packet-sized chunks sent
// back to back, then the five-byte compact start command.
#pragma once

#include <cstdint>

#include "link_state.h"
#include "ondaro.h"

namespace compact_generator {

using device_link::Handle;

// Clamps the record in place to the limits of models::compact (NbreData,
// Reload; BaseDeTemps is neither read nor written), uploads its first NbreData samples, lowering
// NbreData by each chunk as it is sent, and starts them: repeating when Loop
// is 1, once for any other value. Results as upload_and_start gives them
// (waveform_upload.h): a chunk that moves nothing ends the upload there,
// without the start command.
std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur);

}  // namespace compact_generator

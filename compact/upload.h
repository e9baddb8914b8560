// The compact generator's upload: 8-bit samples in packet-sized chunks sent
// back to back, then the five-byte compact start command. Any model whose
// facts name these steps (`upload_steps = UploadSteps::compact`) uploads with
// them.
#pragma once

#include <cstdint>

#include "link_state.h"
#include "model.h"
#include "ondaro.h"
#include "transfers.h"
#include "waveform_upload.h"

namespace compact_generator {

using device_link::Handle;

// The steps of upload_and_start (waveform_upload.h) for `model`'s facts.
template <const models::Model& model>
struct CompactUpload {
  static constexpr device_link::UploadLimits limits{model};

  // Only bytes 0 to 2 are set: bytes 3 and 4 go out as the last data chunk left
  // them, which is what the instrument has always been sent there.
  static void start(Handle handle, std::uint8_t loop, const DATA_GENERATEUR& record,
                    device_link::ChunkBuffer& chunk) {
    using namespace device_link;
    chunk[0] = start_code(loop);
    chunk[1] = static_cast<std::uint8_t>(record.Reload);
    chunk[2] = static_cast<std::uint8_t>(record.Reload >> 8);
    SendPIPEGen(handle, chunk, compact_start_command_size, EpCommande);
  }
};

// Clamps the record in place to the limits of `model` (NbreData,
// Reload; BaseDeTemps is neither read nor written), uploads its first NbreData samples, lowering
// NbreData by each chunk as it is sent, and starts them: repeating when Loop
// is 1, once for any other value. Results as upload_and_start gives them
// (waveform_upload.h): a chunk that moves nothing ends the upload there,
// without the start command.
template <const models::Model& model>
std::int32_t upload(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur) {
  return device_link::upload_and_start<CompactUpload<model>>(handle, Loop, Generateur);
}

// The upload of models::compact.
std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur);

}  // namespace compact_generator

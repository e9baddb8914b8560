// The full generator's upload: 16-bit samples in packet-sized chunks, each
// acknowledged through the ready handshake, then the full start command. Any
// model whose facts name these steps (`upload_steps = UploadSteps::full`)
// uploads with them.
#pragma once

#include <cstdint>
#include <span>

#include "link_state.h"
#include "model.h"
#include "ondaro.h"
#include "transfers.h"
#include "waveform.h"
#include "waveform_upload.h"

namespace full_generator {

using device_link::Handle;

// Asks the status until it reads nonzero (1) or `ms` milliseconds have passed
// (0). The time is looked at first: a ready reply that comes too late is 0.
std::uint8_t TestBusy(Handle handle, std::int32_t ms);

// The steps of upload_and_start (waveform_upload.h) for `model`'s facts.
template <const models::Model& model>
struct FullUpload {
  static constexpr device_link::UploadLimits limits{model};

  static bool chunk_acknowledged(Handle handle) {
    return TestBusy(handle, limits.ready_time_limit_ms) != 0;
  }

  static void start(Handle handle, std::uint8_t loop, const DATA_GENERATEUR& record,
                    device_link::ChunkBuffer& chunk) {
    using namespace device_link;
    send_upload_marker(handle);
    const auto command = std::span(chunk).template first<full_start_command_size>();
    build_full_start_command(command, loop, record.BaseDeTemps, record.Reload);
    SendPIPEGen(handle, command.data(), full_start_command_size, EpCommande);
  }
};

// Clamps the record in place to the limits of `model` (NbreData, BaseDeTemps,
// Reload), uploads its first NbreData samples and starts them: repeating when
// Loop is 1, once for any other value. NbreData is lowered by
// each chunk once the instrument has reported ready. Results as upload_and_start
// gives them (waveform_upload.h); upload_interrupted also when a chunk was not
// acknowledged within `model`'s ready_time_limit_ms.
template <const models::Model& model>
std::int32_t upload(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur) {
  return device_link::upload_and_start<FullUpload<model>>(handle, Loop, Generateur);
}

// The upload of models::full.
std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur);

}  // namespace full_generator

// The full generator, driven by ondaro: 16-bit samples, a time base, and the
// ready handshake after every data chunk.
#pragma once

#include "model.h"

namespace models {

inline constexpr Model full{
    .name = "full",
    .library = "ondaro",
    .description = "Dll de Communication Generateur de Fonction",
    .file_version_major = 1,
    .file_version_minor = 0,
    .max_samples = 16000,
    .max_reload = 65535,
    .has_time_base = true,
    .max_time_base = 2,
    .bytes_per_sample = 2,
    .sample_encoding = SampleEncoding::low_16_bits,
    .has_ready_handshake = true,
    .ready_time_limit_ms = 500,
    .upload_steps = UploadSteps::full,
};

}  // namespace models

// The compact generator, driven by ondarino: 8-bit samples, no time base, and
// chunks sent back to back without a handshake.
#pragma once

#include "model.h"

namespace models {

inline constexpr Model compact{
    .name = "compact",
    .library = "ondarino",
    .description = "Dll de Communication Generateur de Fonction Mini",
    .file_version_major = 1,
    .file_version_minor = 1,
    .max_samples = 10240,
    .max_reload = 65496,
    .has_time_base = false,
    .max_time_base = 0,
    .bytes_per_sample = 1,
    .sample_encoding = SampleEncoding::byte_saturated_above,
    .has_ready_handshake = false,
    .ready_time_limit_ms = 0,
    .upload_steps = UploadSteps::compact,
};

}  // namespace models

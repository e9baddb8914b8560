// The full generator's limits: what its upload clamps the caller's record to,
// how its samples fill a packet, and how long it waits for the instrument.
#pragma once

#include <cstdint>

#include "waveform_upload.h"

namespace full_generator {

inline constexpr device_link::UploadLimits upload_limits{
    .max_samples = 16000, .max_reload = 65535, .bytes_per_sample = 2};
inline constexpr std::uint8_t max_time_base = 2;

// How long the instrument may take to report ready after each data chunk.
inline constexpr std::int32_t ready_time_limit_ms = 500;

}  // namespace full_generator

// The compact generator's limits: what its upload clamps the caller's record
// to and how its samples fill a packet. It has no time base and no handshake.
#pragma once

#include "waveform_upload.h"

namespace compact_generator {

inline constexpr device_link::UploadLimits upload_limits{
    .max_samples = 10240, .max_reload = 65496, .bytes_per_sample = 1};

}  // namespace compact_generator

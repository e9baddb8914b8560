// Every model, and the most samples any of them takes: what the record's
// BufferOut must hold.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "compact.h"
#include "full.h"

namespace models {

inline constexpr std::array<const Model*, 2> all{&full, &compact};

inline constexpr std::int32_t largest_max_samples =
    std::ranges::max(all, {}, &Model::max_samples)->max_samples;

}  // namespace models

// A picture of a waveform as the instrument receives it: one step per sample,
// with axes for the sample index and for the values the model can receive.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ondactl {

// An SVG document of at least one value. The waveform is one polyline in pixels, the same
// coordinates as the axes' ticks, with no transform: every SVG viewer draws it alike. Values 0
// and max_value lie a few pixels inside the plot area, clear of the axes.
std::string plot_svg(std::span<const std::uint32_t> values, std::uint32_t max_value,
                     std::string_view title);

}  // namespace ondactl

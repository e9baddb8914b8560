// A picture of a waveform as the instrument receives it: one step per sample,
// with axes for the sample index and for the values the model can receive.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ondactl {

// An SVG document of at least one value. The waveform is one polyline whose points are in data
// units (x: sample index, y: value) and which a transform maps onto the plot area, so the values
// stand in the file as they are.
std::string plot_svg(std::span<const std::uint32_t> values, std::uint32_t max_value,
                     std::string_view title);

}  // namespace ondactl

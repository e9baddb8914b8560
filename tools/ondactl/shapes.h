// Waveforms made from a shape: one period or several over the samples, each
// shape rising from the offset at the first sample (the square starts high);
// or noise, the same samples for the same seed on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ondactl {

enum class Shape { sine, square, triangle, saw, noise, dc };

inline constexpr std::string_view shape_names[] = {"sine", "square", "triangle",
                                                   "saw",  "noise",  "dc"};

std::optional<Shape> shape_named(std::string_view name);

struct ShapeParameters {
  Shape shape = Shape::sine;
  std::size_t samples = 0;
  double amplitude = 0;  // peak deviation from the offset
  double offset = 0;
  double cycles = 1;       // periods over the samples
  std::uint64_t seed = 1;  // noise: uniform over offset -/+ amplitude, from splitmix64
};

// Each sample rounded to the nearest integer, halves away from zero.
std::vector<std::int32_t> make_shape(const ShapeParameters& parameters);

// The lowest and the highest value that the shape's peaks take, rounded as its
// samples are: the offset less and plus the amplitude (a dc shape: the offset).
struct PeakValues {
  std::int64_t lowest;
  std::int64_t highest;
};
PeakValues peak_values(const ShapeParameters& parameters);

}  // namespace ondactl

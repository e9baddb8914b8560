/*
 * Computes samples from a shape by reducing each index to a phase, taking the shape's value there,
 * then scaling, shifting and rounding it. peak_values gives the limits from the parameters alone,
 * without making samples.
 */
#include "shapes.h"

#include <cmath>
#include <numbers>

namespace ondactl {
namespace {

// The shape's value, -1..1, at a point of its period (0 <= phase < 1).
double unit_value(Shape shape, double phase) {
  switch (shape) {
    case Shape::sine:
      return std::sin(2 * std::numbers::pi * phase);
    case Shape::square:
      return phase < 0.5 ? 1.0 : -1.0;
    case Shape::triangle:
      // Rises to 1 at phase 0.25, falls through 0 at 0.5 to -1 at 0.75, then climbs back to 0.
      if (phase < 0.25) return 4 * phase;
      if (phase < 0.75) return 2 - 4 * phase;
      return 4 * phase - 4;
    case Shape::saw:
      return phase < 0.5 ? 2 * phase : 2 * phase - 2;
    case Shape::dc:
      break;
  }
  return 0;
}

}  // namespace

std::optional<Shape> shape_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(shape_names); ++i) {
    // The index becomes the enum value, so shape_names must keep the order of Shape.
    if (shape_names[i] == name) return static_cast<Shape>(i);
  }
  return std::nullopt;
}

PeakValues peak_values(const ShapeParameters& parameters) {
  const double swing = parameters.shape == Shape::dc ? 0 : parameters.amplitude;
  return {std::llround(parameters.offset - swing), std::llround(parameters.offset + swing)};
}

std::vector<std::int32_t> make_shape(const ShapeParameters& parameters) {
  std::vector<std::int32_t> samples(parameters.samples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double turns =
        parameters.cycles * static_cast<double>(i) / static_cast<double>(parameters.samples);
    // Keeps the fraction of a turn: 2 cycles over 8 samples put sample 5 at 1.25 turns, phase
    // 0.25.
    const double phase = turns - std::floor(turns);
    samples[i] = static_cast<std::int32_t>(std::lround(
        parameters.offset + parameters.amplitude * unit_value(parameters.shape, phase)));
  }
  return samples;
}

}  // namespace ondactl

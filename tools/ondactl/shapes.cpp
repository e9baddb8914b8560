/*
 * Computes integer samples from shape parameters. make_shape takes a value in -1..1 for each
 * sample, from unit_value at the sample's phase or from the seeded noise generator, then scales it
 * by the amplitude and adds the offset. peak_values rounds to 64 bits while make_shape narrows to
 * 32, so the offset and amplitude must keep the samples within 32 bits.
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
    // Rises to 1 at phase 0.25, falls through 0 at 0.5 to -1 at 0.75, then climbs back to 0.
    case Shape::triangle:
      if (phase < 0.25) return 4 * phase;
      if (phase < 0.75) return 2 - 4 * phase;
      return 4 * phase - 4;
    // Jumps at mid-period: phase 0.25 gives 0.5, 0.5 gives -1 and 0.75 gives -0.5.
    case Shape::saw:
      return phase < 0.5 ? 2 * phase : 2 * phase - 2;
    case Shape::noise:
    case Shape::dc:
      break;
  }
  return 0;
}

// splitmix64's next output, spelled out rather than left to a library's
// distributions, which differ between standard libraries.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// -1..1 from the top 53 bits: exact in a double.
double unit_noise(std::uint64_t& state) {
  // The 53 bits scale to 0 up to just under 2, so -1 can occur and 1 cannot.
  return static_cast<double>(next_random(state) >> 11) * 0x1p-52 - 1;
}

}  // namespace

std::optional<Shape> shape_named(std::string_view name) {
  // The index becomes the enum value, so shape_names must keep the order of Shape.
  for (std::size_t i = 0; i < std::size(shape_names); ++i) {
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
  if (parameters.shape == Shape::noise) {
    std::uint64_t state = parameters.seed;
    for (std::int32_t& sample : samples) {
      sample = static_cast<std::int32_t>(
          std::lround(parameters.offset + parameters.amplitude * unit_noise(state)));
    }
    return samples;
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // With 8 samples and 2 cycles, sample 5 is at 1.25 turns, phase 0.25.
    const double turns =
        parameters.cycles * static_cast<double>(i) / static_cast<double>(parameters.samples);
    const double phase = turns - std::floor(turns);
    samples[i] = static_cast<std::int32_t>(std::lround(
        parameters.offset + parameters.amplitude * unit_value(parameters.shape, phase)));
  }
  return samples;
}

}  // namespace ondactl

/*
 * Keeps a fixed span of volts with an amplitude and offset that can change, and maps unit samples
 * from those levels to the span. The span has to be stored before reset(), which derives the
 * default levels from it.
 */
#include "output_levels.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors.h"
#include "option_numbers.h"

namespace server {

OutputLevels::OutputLevels(std::string_view text) {
  const std::vector<double> volts = decimal_numbers_of("--volts", text);
  // Two finite ends can still overflow: -1e308,1e308 has an infinite difference, which reset() and
  // in_span() would then compute with.
  if (volts.size() != 2 || !(volts[0] < volts[1]) || !std::isfinite(volts[1] - volts[0]) ||
      !std::isfinite(volts[0] + volts[1])) {
    throw ondactl::UsageError(
        "--volts: LOW,HIGH, the volts at the instrument's lowest value and "
        "at its highest, LOW below HIGH; not '" +
        std::string(text) + "'");
  }
  lowest_ = volts[0];
  highest_ = volts[1];
  reset();
}

bool OutputLevels::holds(double volts) const {
  const double rounding = (highest_ - lowest_) * 1e-9;
  return volts >= lowest_ - rounding && volts <= highest_ + rounding;
}

void OutputLevels::set(double amplitude, double offset) {
  amplitude_ = amplitude;
  offset_ = offset;
}

void OutputLevels::reset() { set(highest_ - lowest_, (lowest_ + highest_) / 2); }

// Exact at the defaults: the gain is then the span over itself, 1, and the
// shift 0, as twice the default offset is lowest_ + highest_.
double OutputLevels::in_span(double unit) const {
  const double span = highest_ - lowest_;
  // Span 0..10 V, amplitude 4, offset 3: shift -0.4 and gain 0.4, so unit 1 gives 0, the span's
  // middle: 5 V.
  const double shift = (2 * offset_ - (lowest_ + highest_)) / span;
  return std::clamp(shift + unit * (amplitude_ / span), -1.0, 1.0);
}

}  // namespace server

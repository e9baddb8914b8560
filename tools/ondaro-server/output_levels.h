#pragma once
// The instrument's output in volts: the span the operator gives (--volts
// LOW,HIGH: the volts at the instrument's value 0 and at the model's top
// value) and the levels, within it, that a waveform at unit scale is played
// at: its amplitude peak to peak and its offset, by default the whole span.

#include <string_view>

namespace server {

class OutputLevels {
 public:
  // Reads --volts' text: two finite numbers, LOW below HIGH; anything else is
  // ondactl::UsageError. The levels start at their defaults.
  explicit OutputLevels(std::string_view text);

  double lowest() const { return lowest_; }  // the span
  double highest() const { return highest_; }
  double amplitude() const { return amplitude_; }
  double offset() const { return offset_; }
  double high_level() const { return offset_ + amplitude_ / 2; }
  double low_level() const { return offset_ - amplitude_ / 2; }

  // Whether the volts lie in the span, give or take the rounding of a
  // billionth of it.
  bool holds(double volts) const;
  bool holds_amplitude(double amplitude) const {
    return amplitude >= 0 && holds(lowest_ + amplitude);
  }
  void set(double amplitude, double offset);
  void reset();

  // A sample at unit scale played at these levels, as a sample at unit scale of
  // the whole span (-1 LOW, 1 HIGH): at the default levels the sample itself.
  double in_span(double unit) const;

 private:
  double lowest_;
  double highest_;
  double amplitude_ = 0;
  double offset_ = 0;
};

}  // namespace server

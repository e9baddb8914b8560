#pragma once
// The instrument's sample rate in hertz, from the frequencies of its sample
// timer that the operator gives (--clock), one for each time base. The
// server's reading of the timer: it counts up from RELoad and overflows at
// 65536, so a sample lasts 65536 - RELoad ticks, and the rate is
// clock[TBASe] / (65536 - RELoad). The compact model's highest RELoad, 65496,
// then gives a sample at least 40 ticks.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models.h"

namespace server {

inline constexpr std::int64_t timer_overflow = 65536;

struct Timing {
  std::int64_t time_base;
  std::int64_t reload;
};

class SampleClock {
 public:
  // Reads --clock's text for the model: one frequency in Hz for each time base
  // (one for a model without a time base), each positive and finite; anything
  // else is ondactl::UsageError.
  SampleClock(std::string_view text, const ondactl::Model& model);

  double rate(Timing timing) const;
  double slowest() const;  // the rates that can be made: slowest()..fastest()
  double fastest() const;
  // The nearest rate that can be made: on the fastest clock whose rates reach
  // it, for the finest steps; between two clocks' rates, the nearer end. None
  // outside slowest()..fastest().
  std::optional<Timing> timing_for(double rate) const;

 private:
  double slowest_of(std::size_t time_base) const;
  double fastest_of(std::size_t time_base) const;

  std::vector<double> hertz_;  // by time base
  std::int64_t max_reload_;
};

}  // namespace server

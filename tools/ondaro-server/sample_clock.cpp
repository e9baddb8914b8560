/*
 * Checks the operator's clock frequencies against the model, then converts between timer settings
 * and sample rates in both directions. rate() holds the one formula, and the range limits are that
 * formula at reload 0 and at the model's highest reload. timing_for() goes the other way: it
 * refuses rates outside the overall range, picks a clock, and compares its candidates through
 * rate().
 */
#include "sample_clock.h"

#include <algorithm>
#include <cmath>

#include "errors.h"
#include "option_numbers.h"
#include "scpi/decimal_text.h"

namespace server {
namespace {

// A rate given in decimal, or computed from one, may lie a rounding beyond an end.
bool within(double rate, double slowest, double fastest) {
  constexpr double rounding = 1e-9;
  return rate >= slowest * (1 - rounding) && rate <= fastest * (1 + rounding);
}

}  // namespace

SampleClock::SampleClock(std::string_view text, const ondactl::Model& model)
    : max_reload_(model.max_reload) {
  // Time bases count from 0, so a highest one of 3 takes four frequencies.
  const std::size_t wanted =
      model.has_time_base ? static_cast<std::size_t>(model.max_time_base) + 1 : 1;
  const std::vector<double> numbers = decimal_numbers_of("--clock", text);
  if (numbers.size() != wanted) {
    throw ondactl::UsageError(
        "--clock: the " + std::string(model.name) + " model takes " + std::to_string(wanted) +
        (model.has_time_base ? " frequencies in Hz, one for each time base (TBASe 0.." +
                                   std::to_string(model.max_time_base) + ")"
                             : " frequency in Hz, having no time base") +
        "; '" + std::string(text) + "' gives " + std::to_string(numbers.size()));
  }
  for (const double hertz : numbers) {
    if (!(hertz > 0)) {
      throw ondactl::UsageError("--clock: " + scpi::decimal_text(hertz) + " in '" +
                                std::string(text) + "' is not a frequency above 0 Hz");
    }
  }
  hertz_ = numbers;
}

double SampleClock::rate(Timing timing) const {
  // At 1 MHz, reload 65436 leaves 100 ticks a sample, so 10 kHz. at() throws for a time base that
  // has no clock.
  return hertz_.at(static_cast<std::size_t>(timing.time_base)) /
         static_cast<double>(timer_overflow - timing.reload);
}

double SampleClock::slowest_of(std::size_t time_base) const {
  return rate({static_cast<std::int64_t>(time_base), 0});
}

double SampleClock::fastest_of(std::size_t time_base) const {
  return rate({static_cast<std::int64_t>(time_base), max_reload_});
}

// Every base is compared, as the frequencies may be given in any order.
double SampleClock::slowest() const {
  double slowest = slowest_of(0);
  for (std::size_t base = 1; base < hertz_.size(); ++base)
    slowest = std::min(slowest, slowest_of(base));
  return slowest;
}

double SampleClock::fastest() const {
  double fastest = fastest_of(0);
  for (std::size_t base = 1; base < hertz_.size(); ++base)
    fastest = std::max(fastest, fastest_of(base));
  return fastest;
}

std::optional<Timing> SampleClock::timing_for(double wanted) const {
  // NaN fails the comparisons and ends here too.
  if (!within(wanted, slowest(), fastest())) return std::nullopt;
  std::optional<std::size_t> reaching;
  for (std::size_t base = 0; base < hertz_.size(); ++base) {
    if (within(wanted, slowest_of(base), fastest_of(base)) &&
        (!reaching || hertz_[base] > hertz_[*reaching])) {
      reaching = base;
    }
  }
  const auto nearer = [wanted, this](Timing a, Timing b) {
    return std::abs(rate(b) - wanted) < std::abs(rate(a) - wanted) ? b : a;
  };
  if (!reaching) {
    // Between the rates of two clocks: the nearest end of any.
    std::optional<Timing> best;
    // Each base offers the end that faces the wanted rate. With clocks of 1 kHz and 1 GHz and a
    // highest reload of 65496, 100 Hz lies between 25 Hz and about 15259 Hz, and 25 Hz is nearer.
    for (std::size_t base = 0; base < hertz_.size(); ++base) {
      const auto time_base = static_cast<std::int64_t>(base);
      const Timing end{time_base, wanted < slowest_of(base) ? 0 : max_reload_};
      best = best ? nearer(*best, end) : end;
    }
    return best;
  }
  // The ticks on either side of the exact count, within the timer's.
  const double ticks = hertz_[*reaching] / wanted;
  // The clamp keeps the reload within 0..max_reload_: a rate let through a rounding below the
  // slowest could otherwise round up to 65537 ticks and give reload -1.
  const auto reload_for = [this](double count) {
    return timer_overflow - static_cast<std::int64_t>(
                                std::clamp(count, static_cast<double>(timer_overflow - max_reload_),
                                           static_cast<double>(timer_overflow)));
  };
  const auto time_base = static_cast<std::int64_t>(*reaching);
  // Compared as rates, not as ticks: 15 kHz from 1 MHz is 66.67 ticks; 66 gives 15151.5 Hz and 67
  // gives 14925.4 Hz, so 67 wins with reload 65469.
  return nearer({time_base, reload_for(std::floor(ticks))},
                {time_base, reload_for(std::ceil(ticks))});
}

}  // namespace server

// The clock of the drivers' timings (a simulated instrument's busy time, the
// times of its requests): std::chrono::steady_clock, whose library code on
// Windows would bring the exception runtime into the DLLs, so that there it is
// the performance counter, read the same way.
#pragma once

#include <chrono>

namespace drivers {

#ifdef _WIN32
struct SteadyClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<SteadyClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};
#else
using SteadyClock = std::chrono::steady_clock;
#endif

}  // namespace drivers

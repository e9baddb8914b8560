#include "steady_clock.h"

#include <windows.h>

namespace drivers {

SteadyClock::time_point SteadyClock::now() noexcept {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  // Whole seconds and the rest apart, so that the product never overflows.
  const auto seconds = count.QuadPart / frequency.QuadPart;
  const auto rest = count.QuadPart % frequency.QuadPart;
  return time_point(duration(seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency.QuadPart));
}

}  // namespace drivers

// Microseconds from the performance counter, which steps in well under one:
// GetTickCount steps 10 to 16 ms, and a wait that counts its steps overshoots
// by most of one.
#include <windows.h>

#include "platform.h"

namespace platform {

std::uint64_t microsecond_count() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // In two parts, so that no product overflows however long Windows has run.
  const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
  const auto count = static_cast<std::uint64_t>(counter.QuadPart);
  return count / per_second * 1000000 + count % per_second * 1000000 / per_second;
}

}  // namespace platform

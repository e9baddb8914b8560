#include <time.h>

#include <atomic>

#include "platform.h"
#include "posix.h"

namespace {
std::atomic<std::uint64_t> offset_us{0};
std::atomic<posix_platform::ClockReading> replacement{nullptr};
}  // namespace

namespace platform {

std::uint64_t microsecond_count() {
  if (const auto reading = replacement.load(std::memory_order_relaxed)) return reading();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto us = static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  return us + offset_us.load(std::memory_order_relaxed);
}

}  // namespace platform

namespace posix_platform {

void shift_tick_count(std::uint32_t offset) {
  offset_us.fetch_add(std::uint64_t{offset} * 1000, std::memory_order_relaxed);
}

void replace_clock(ClockReading reading) { replacement.store(reading, std::memory_order_relaxed); }

}  // namespace posix_platform

/*
 * Derives a 32-bit millisecond tick from the monotonic clock, so setting the wall clock does not
 * move it, plus a process-wide offset to which successive shifts add up.
 */
#include <time.h>

#include <atomic>

#include "platform.h"
#include "posix.h"

namespace {
std::atomic<std::uint32_t> tick_offset{0};
}

namespace platform {

std::uint32_t tick_count() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
  // Both the cast and the unsigned sum wrap modulo 2^32: 0xFFFFFFFF with an offset of 1 gives 0.
  return static_cast<std::uint32_t>(ms) + tick_offset.load(std::memory_order_relaxed);
}

}  // namespace platform

namespace posix_platform {

void shift_tick_count(std::uint32_t offset) {
  tick_offset.fetch_add(offset, std::memory_order_relaxed);
}

}  // namespace posix_platform

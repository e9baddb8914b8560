// What the POSIX platform offers beyond the seam: the views of its clock and
// events that tests use.
#pragma once

#include <cstdint>

#include "platform.h"

namespace posix_platform {

// Moves the clock by `offset` milliseconds, so that a test can place the
// 32-bit wrap of the tick counter where it wants it.
void shift_tick_count(std::uint32_t offset);

// Takes the clock's readings from `reading` instead (null: the real clock
// again), so that a test sees which reading ends a wait.
using ClockReading = std::uint64_t (*)();
void replace_clock(ClockReading reading);

std::uint32_t events_created();
bool event_signalled(platform::EventHandle event);

}  // namespace posix_platform

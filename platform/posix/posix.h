// What the POSIX platform offers beyond the seam: the views of its clock and
// events that tests use.
#pragma once

#include <cstdint>

#include "platform.h"

namespace posix_platform {

// Moves the tick counter by `offset` milliseconds, so that a test can place
// the 32-bit wrap where it wants it.
void shift_tick_count(std::uint32_t offset);

std::uint32_t events_created();
bool event_signalled(platform::EventHandle event);

}  // namespace posix_platform

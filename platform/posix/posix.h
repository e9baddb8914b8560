// What the POSIX side offers beyond the seam: device-name resolution, and the
// views of its clock and events that tests use.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver.h"
#include "platform.h"

namespace posix {

// The driver for a device name (the path without "\\.\"); no driver when the
// name resolves to nothing.
OpenedDriver resolve_device_name(std::string_view name);

// Moves the tick counter by `offset` milliseconds, so that a test can place
// the 32-bit wrap where it wants it.
void shift_tick_count(std::uint32_t offset);

std::uint32_t events_created();
bool event_signalled(platform::EventHandle event);

}  // namespace posix

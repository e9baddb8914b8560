// What the POSIX side offers beyond the seam: device-name resolution, and the
// views of its clock and events that tests use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "driver.h"
#include "platform.h"
#include "usb_device.h"

namespace posix {

// The driver for a device name (the path without "\\.\"); no driver when the
// name resolves to nothing.
OpenedDriver resolve_device_name(std::string_view name);

// Which real device a name (without its capture option) picks; none when the
// name has none of the forms Ezusb-N, usb:VVVV:PPPP[:N], usb:BUS:ADDR.
std::optional<usb::DeviceSelector> parse_usb_device_name(std::string_view name);

// Moves the tick counter by `offset` milliseconds, so that a test can place
// the 32-bit wrap where it wants it.
void shift_tick_count(std::uint32_t offset);

std::uint32_t events_created();
bool event_signalled(platform::EventHandle event);

}  // namespace posix

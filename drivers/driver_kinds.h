// What the driver layer offers the platform: the driver that a device name
// opens, and what is wrong with a name that opens nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_name.h"
#include "driver.h"

namespace drivers {

// A kept driver (a simulated instrument, kept_drivers.h), or one
// owned by the handle (a real device).
struct OpenedDriver {
  Driver* driver = nullptr;
  std::unique_ptr<Driver> owned;
};

// The driver for a device name (the path without "\\.\"); no driver when the
// name is malformed, its device is not there, or its capture file cannot be made.
OpenedDriver open_device(std::string_view name);

// A kind of device name as its user writes it ("sim", "Ezusb-N", ...), with the
// keys it takes, `capture` last.
struct KindKeys {
  std::string_view form;
  std::vector<KeyDescription> keys;
};

// Every kind, in the order in which a name is tried against them.
std::vector<KindKeys> kind_keys();

// The kind of a device name, told by its kind part (up to the first comma), or
// none when no kind has that form.
std::optional<KindKeys> keys_of_name(std::string_view name);

// Lets go of what open_device gave, as a handle closes: an owned driver ends, a
// kept one is told that one handle fewer uses it.
void close_device(OpenedDriver& opened);

// What is wrong with a device name, as its user is told it: an unknown kind, an
// unknown key, a value that its key does not take. None for a well-formed name,
// which may still not open (no such device, a capture file that exists).
std::optional<std::string> explain_name(std::string_view name);

// Why a name does not open, found by opening it again as open_device does and
// letting the driver go (none for a kept driver's name, which opens again): what is wrong with the
// name, what the driver found (for a real device: no device matches, no permission, interface 0
// busy), or what keeps the capture file from being made. None when it opens now.
std::optional<std::string> explain_open_failure(std::string_view name);

}  // namespace drivers

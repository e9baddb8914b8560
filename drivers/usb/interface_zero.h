// Interface 0 of a configuration as libusb reads it.
#pragma once

#include <libusb.h>

#include <optional>

#include "instrument_interface.h"

namespace usb {

// Alternate setting 0 of interface 0; none when the configuration lacks it.
std::optional<InterfaceZero> interface_zero(const libusb_config_descriptor& configuration);

// The same for the device's active configuration, read without opening it.
std::optional<InterfaceZero> active_interface_zero(libusb_device* device);

}  // namespace usb

// Interface 0 of a configuration as the pipe table describes it: its class and
// its bulk endpoints, in descriptor order.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ezusb.h"

namespace usb {

struct InterfaceZero {
  std::uint8_t interface_class = 0;
  std::uint8_t subclass = 0;
  std::uint8_t protocol = 0;
  std::vector<ezusb::PipeEntry> pipes;  // at most ezusb::max_pipes
};

// Alternate setting 0 of interface 0; none when the configuration lacks it.
std::optional<InterfaceZero> interface_zero(const libusb_config_descriptor& configuration);

// The same for the device's active configuration, read without opening it.
std::optional<InterfaceZero> active_interface_zero(libusb_device* device);

// Vendor-specific, with at least the three bulk pipes of the command protocol.
bool looks_like_ezusb(const InterfaceZero& interface);

// Lays the interface out as the pipe table; returns the bytes written to `table`.
std::uint32_t write_pipe_table(const InterfaceZero& interface, std::span<std::uint8_t> table);

}  // namespace usb

// Interface 0 of a device as the pipe table describes it, whichever system
// reads it (libusb, or WinUSB on Windows): its class and its bulk endpoints, in
// descriptor order; and the kinds of control transfer both drivers send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ezusb.h"
#include "protocol_facts.h"

namespace usb {

// bmRequestType of the drivers' control transfers: device to host, standard
// request; host to device, vendor request.
inline constexpr std::uint8_t standard_in = 0x80;
inline constexpr std::uint8_t vendor_out = 0x40;

struct InterfaceZero {
  std::uint8_t interface_class = 0;
  std::uint8_t subclass = 0;
  std::uint8_t protocol = 0;
  std::vector<ezusb::PipeEntry> pipes;  // at most ezusb::max_pipes
};

// Vendor-specific, with at least the three bulk pipes of the command protocol.
inline bool looks_like_ezusb(const InterfaceZero& interface) {
  constexpr std::size_t protocol_pipes = 3;
  return interface.interface_class == protocol::facts.interface_class &&
         interface.pipes.size() >= protocol_pipes;
}

// Lays the interface out as the pipe table; returns the bytes written to `table`.
inline std::uint32_t write_pipe_table(const InterfaceZero& interface,
                                      std::span<std::uint8_t> table) {
  return ezusb::write_interface_information(interface.interface_class, interface.subclass,
                                            interface.protocol, interface.pipes, table);
}

}  // namespace usb

// Real instruments on the bus: which device a name picks, and the driver that
// answers the EZ-USB requests for it through libusb-1.0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "driver.h"

namespace usb {

// The N-th device, from 0 in bus/address order, whose interface 0 is
// vendor-specific with at least three bulk endpoints.
struct EzusbIndex {
  std::uint32_t index;
  bool operator==(const EzusbIndex&) const = default;
};

// The N-th device, from 0 in bus/address order, with this vendor and product id.
struct VendorProduct {
  std::uint16_t vendor;
  std::uint16_t product;
  std::uint32_t index;
  bool operator==(const VendorProduct&) const = default;
};

struct BusAddress {
  std::uint32_t bus;
  std::uint32_t address;
  bool operator==(const BusAddress&) const = default;
};

using DeviceSelector = std::variant<EzusbIndex, VendorProduct, BusAddress>;

// The device that the kind part of a name picks, one form each (Ezusb-N,
// usb:VVVV:PPPP[:N], usb:BUS:ADDR); none when the text is not of the form.
std::optional<DeviceSelector> parse_ezusb_name(std::string_view kind);
std::optional<DeviceSelector> parse_vendor_product_name(std::string_view kind);
std::optional<DeviceSelector> parse_bus_address_name(std::string_view kind);

// How long one transfer may take before it is given up (count 0, or the bytes
// that moved before the limit).
struct TimeLimits {
  unsigned int bulk_ms = ezusb::request_time_limit_ms;
  unsigned int control_ms = ezusb::request_time_limit_ms;
};

// The driver of the device that `selector` picks, interface 0 claimed until the
// driver goes. Null when no device matches, when it cannot be opened or its
// interface 0 claimed (another program holds it), or when the build has no libusb.
std::unique_ptr<drivers::Driver> open_device(const DeviceSelector& selector,
                                             const TimeLimits& limits = {});

}  // namespace usb

// Real instruments on the bus: which device a name picks, and the driver that
// answers the EZ-USB requests for it through libusb-1.0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device_name.h"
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

// The name of a selector as the forms write it: "Ezusb-0", "usb:04b4:8613:1", "usb:1:5".
std::string name_of(const DeviceSelector& selector);

// The names of the first `count` matches, from "Ezusb-0" to "Ezusb-2"; `numbered`
// makes the selector of a match by its index.
template <class Numbered>
std::string names_up_to(std::uint32_t count, Numbered numbered) {
  const std::string first = name_of(numbered(0));
  return count == 1 ? first : first + " to " + name_of(numbered(count - 1));
}

// A vendor and product id as the names and lsusb write them: "04b4:8613".
std::string ids_text(std::uint16_t vendor, std::uint16_t product);

// How a search words a name that picks no device, for its place (the USB bus,
// the devices bound to WinUSB).
struct MissWording {
  std::string_view no_instrument;      // the message: no device shows the instrument's pipes
  std::string_view no_ids_where;       // after "no device with ids VVVV:PPPP"
  std::string_view count_before;       // before the count of those that matched all but the index
  std::string_view instruments_after;  // after the count, of devices that show the pipes
  std::string_view ids_after;          // after the count, of devices with the ids
  std::string_view no_address;         // the message for usb:BUS:ADDR
};

// Why `selector` picks no device when `matching` matched all but its index,
// naming the ones that do open when some did.
std::string no_match(const DeviceSelector& selector, std::uint32_t matching,
                     const MissWording& wording);

// How long one transfer may take before it is given up (count 0, or the bytes
// that moved before the limit).
struct TimeLimits {
  unsigned int bulk_ms = ezusb::request_time_limit_ms;
  unsigned int control_ms = ezusb::request_time_limit_ms;
};

// The driver of the device that `selector` picks, interface 0 claimed until the
// driver goes; or, instead, why there is none as its user is told it: no device
// matches, it cannot be opened (no permission) or its interface 0 claimed
// (another program holds it), the build has no libusb.
drivers::Reading<std::unique_ptr<drivers::Driver>> open_or_explain(const DeviceSelector& selector,
                                                                   const TimeLimits& limits = {});

// The same driver, or null.
inline std::unique_ptr<drivers::Driver> open_device(const DeviceSelector& selector,
                                                    const TimeLimits& limits = {}) {
  auto opened = open_or_explain(selector, limits);
  return opened.value ? std::move(*opened.value) : nullptr;
}

// An instrument on the bus, as the search sees it without opening it.
struct AttachedDevice {
  std::uint32_t bus = 0;  // from 1; 0 where the system gives none (Windows)
  std::uint32_t address = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string_view speed;                    // low, full, high, super, super+ or unknown
  std::size_t bulk_pipes = 0;                // of interface 0
  std::optional<std::uint32_t> ezusb_index;  // N of Ezusb-N: it shows the instrument's pipes
  std::uint32_t vendor_product_index = 0;    // N of usb:VVVV:PPPP:N
};

// The ids of an FX2 that waits for its firmware (no EEPROM, nothing loaded),
// which the udev rule names too.
inline constexpr VendorProduct fx2_without_firmware{0x04B4, 0x8613, 0};

// Every device that Ezusb-N picks, and every FX2 that waits for its firmware,
// in bus/address order; or why the bus cannot be read.
drivers::Reading<std::vector<AttachedDevice>> attached_instruments();

// The names that pick `device`, one of each form that does: Ezusb-N (when it
// shows the instrument's bulk pipes), usb:VVVV:PPPP:N, usb:BUS:ADDR (where it
// has a bus).
std::vector<std::string> names_of(const AttachedDevice& device);

}  // namespace usb

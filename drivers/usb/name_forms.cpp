// The kind parts of the names that pick a real device:
//   Ezusb-N          the N-th device that looks like an EZ-USB instrument
//   usb:VVVV:PPPP    the first device with this vendor and product id (hex)
//   usb:VVVV:PPPP:N  the N-th of them
//   usb:BUS:ADDR     the device at this bus number and address (decimal)
// Ids are exactly four hex digits; a bus number or address has one to three
// digits; N has one to nine.
#include <array>
#include <charconv>
#include <cstdio>

#include "device_name.h"
#include "usb_device.h"

namespace usb {
namespace {

inline constexpr std::string_view ezusb_prefix = "ezusb-";
inline constexpr std::string_view usb_prefix = "usb:";

// The whole of `text` as a number of one to `max_digits` digits in `base`.
std::optional<std::uint32_t> parse_number(std::string_view text, int base, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// The colon-separated fields after "usb:"; none when there are more than three.
struct UsbFields {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
};

std::optional<UsbFields> usb_fields(std::string_view kind) {
  if (!drivers::starts_with_ignoring_case(kind, usb_prefix)) return std::nullopt;
  std::string_view fields = kind.substr(usb_prefix.size());
  UsbFields split;
  for (;;) {
    if (split.count == split.parts.size()) return std::nullopt;
    const auto colon = fields.find(':');
    split.parts[split.count++] = fields.substr(0, colon);
    if (colon == std::string_view::npos) return split;
    fields.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<DeviceSelector> parse_ezusb_name(std::string_view kind) {
  if (!drivers::starts_with_ignoring_case(kind, ezusb_prefix)) return std::nullopt;
  const auto index = parse_number(kind.substr(ezusb_prefix.size()), 10, 9);
  if (!index) return std::nullopt;
  return EzusbIndex{*index};
}

std::optional<DeviceSelector> parse_vendor_product_name(std::string_view kind) {
  const auto fields = usb_fields(kind);
  if (!fields || fields->count < 2 || fields->parts[0].size() != 4 ||
      fields->parts[1].size() != 4) {
    return std::nullopt;
  }
  const auto vendor = parse_number(fields->parts[0], 16, 4);
  const auto product = parse_number(fields->parts[1], 16, 4);
  const auto index =
      fields->count == 3 ? parse_number(fields->parts[2], 10, 9) : std::optional<std::uint32_t>(0);
  if (!vendor || !product || !index) return std::nullopt;
  return VendorProduct{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product),
                       *index};
}

std::optional<DeviceSelector> parse_bus_address_name(std::string_view kind) {
  const auto fields = usb_fields(kind);
  if (!fields || fields->count != 2) return std::nullopt;
  const auto bus = parse_number(fields->parts[0], 10, 3);
  const auto address = parse_number(fields->parts[1], 10, 3);
  if (!bus || !address) return std::nullopt;
  return BusAddress{*bus, *address};
}

std::string ids_text(std::uint16_t vendor, std::uint16_t product) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
  return ids;
}

std::string name_of(const DeviceSelector& selector) {
  struct Writer {
    std::string operator()(const EzusbIndex& chosen) const {
      return "Ezusb-" + std::to_string(chosen.index);
    }
    std::string operator()(const VendorProduct& chosen) const {
      return std::string(usb_prefix) + ids_text(chosen.vendor, chosen.product) + ":" +
             std::to_string(chosen.index);
    }
    std::string operator()(const BusAddress& chosen) const {
      return std::string(usb_prefix) + std::to_string(chosen.bus) + ":" +
             std::to_string(chosen.address);
    }
  };
  return std::visit(Writer{}, selector);
}

std::vector<std::string> names_of(const AttachedDevice& device) {
  std::vector<std::string> names;
  if (device.ezusb_index) names.push_back(name_of(EzusbIndex{*device.ezusb_index}));
  names.push_back(
      name_of(VendorProduct{device.vendor, device.product, device.vendor_product_index}));
  // Bus numbers start at 1; Windows gives none.
  if (device.bus != 0) names.push_back(name_of(BusAddress{device.bus, device.address}));
  return names;
}

}  // namespace usb

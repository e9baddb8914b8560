// The kind parts of the names that pick a real device:
//   Ezusb-N          the N-th device that looks like an EZ-USB instrument
//   usb:VVVV:PPPP    the first device with this vendor and product id (hex)
//   usb:VVVV:PPPP:N  the N-th of them
//   usb:BUS:ADDR     the device at this bus number and address (decimal)
// Ids are exactly four hex digits; a bus number or address has one to three
// digits; N has one to nine.
#include <array>
#include <cstdio>

#include "device_name.h"
#include "usb_device.h"

namespace usb {
namespace {

inline constexpr std::string_view ezusb_prefix = "ezusb-";
inline constexpr std::string_view usb_prefix = "usb:";

// A decimal number of one to `max_digits` digits.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::size_t max_digits) {
  return drivers::parse_number(text, {.max_digits = max_digits});
}

// An id: hex, of at most four digits (the forms take exactly four).
std::optional<std::uint32_t> parse_id(std::string_view text) {
  return drivers::parse_number(text, {.base = 16, .max_digits = 4});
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
  const auto index = parse_decimal(kind.substr(ezusb_prefix.size()), 9);
  if (!index) return std::nullopt;
  return EzusbIndex{*index};
}

std::optional<DeviceSelector> parse_vendor_product_name(std::string_view kind) {
  const auto fields = usb_fields(kind);
  if (!fields || fields->count < 2 || fields->parts[0].size() != 4 ||
      fields->parts[1].size() != 4) {
    return std::nullopt;
  }
  const auto vendor = parse_id(fields->parts[0]);
  const auto product = parse_id(fields->parts[1]);
  const auto index =
      fields->count == 3 ? parse_decimal(fields->parts[2], 9) : std::optional<std::uint32_t>(0);
  if (!vendor || !product || !index) return std::nullopt;
  return VendorProduct{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product),
                       *index};
}

std::optional<DeviceSelector> parse_bus_address_name(std::string_view kind) {
  const auto fields = usb_fields(kind);
  if (!fields || fields->count != 2) return std::nullopt;
  const auto bus = parse_decimal(fields->parts[0], 3);
  const auto address = parse_decimal(fields->parts[1], 3);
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

std::string no_match(const DeviceSelector& selector, std::uint32_t matching,
                     const MissWording& wording) {
  const auto some_matched = [&](std::string_view after, const std::string& names) {
    return "no such device: " + std::string(wording.count_before) + std::to_string(matching) +
           std::string(after) + ", " + names;
  };
  if (std::holds_alternative<EzusbIndex>(selector)) {
    if (matching == 0) return std::string(wording.no_instrument);
    return some_matched(wording.instruments_after, names_up_to(matching, [](std::uint32_t index) {
                          return EzusbIndex{index};
                        }));
  }
  if (const auto* chosen = std::get_if<VendorProduct>(&selector)) {
    if (matching == 0) {
      return "no device with ids " + ids_text(chosen->vendor, chosen->product) +
             std::string(wording.no_ids_where);
    }
    return some_matched(wording.ids_after, names_up_to(matching, [&](std::uint32_t index) {
                          return VendorProduct{chosen->vendor, chosen->product, index};
                        }));
  }
  return std::string(wording.no_address);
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

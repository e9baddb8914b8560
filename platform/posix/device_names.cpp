// Device names: `sim...` opens a simulated instrument; every other name picks a
// real device on the bus, optionally with a capture of its traffic:
//   Ezusb-N          the N-th device that looks like an EZ-USB instrument
//   usb:VVVV:PPPP    the first device with this vendor and product id (hex)
//   usb:VVVV:PPPP:N  the N-th of them
//   usb:BUS:ADDR     the device at this bus number and address (decimal)
//   NAME,capture=FILE
// Ids are exactly four hex digits; a bus number or address has one to three digits.
#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "capture.h"
#include "posix.h"
#include "registry.h"

namespace posix {
namespace {

inline constexpr std::string_view ezusb_prefix = "ezusb-";
inline constexpr std::string_view usb_prefix = "usb:";
inline constexpr std::string_view capture_key = "capture=";

// Device object names on Windows ignore case; these do too.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The whole of `text` as a number of one to `max_digits` digits in `base`.
std::optional<std::uint32_t> parse_number(std::string_view text, int base, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<usb::DeviceSelector> parse_usb_fields(std::string_view fields) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  for (;;) {
    if (count == parts.size()) return std::nullopt;  // too many fields
    const auto colon = fields.find(':');
    parts[count++] = fields.substr(0, colon);
    if (colon == std::string_view::npos) break;
    fields.remove_prefix(colon + 1);
  }
  if (count >= 2 && parts[0].size() == 4 && parts[1].size() == 4) {
    const auto vendor = parse_number(parts[0], 16, 4);
    const auto product = parse_number(parts[1], 16, 4);
    const auto index = count == 3 ? parse_number(parts[2], 10, 9) : std::optional<std::uint32_t>(0);
    if (!vendor || !product || !index) return std::nullopt;
    return usb::VendorProduct{static_cast<std::uint16_t>(*vendor),
                              static_cast<std::uint16_t>(*product), *index};
  }
  if (count != 2) return std::nullopt;
  const auto bus = parse_number(parts[0], 10, 3);
  const auto address = parse_number(parts[1], 10, 3);
  if (!bus || !address) return std::nullopt;
  return usb::BusAddress{*bus, *address};
}

}  // namespace

std::optional<usb::DeviceSelector> parse_usb_device_name(std::string_view name) {
  if (starts_with_ignoring_case(name, ezusb_prefix)) {
    const auto index = parse_number(name.substr(ezusb_prefix.size()), 10, 9);
    if (!index) return std::nullopt;
    return usb::EzusbIndex{*index};
  }
  if (starts_with_ignoring_case(name, usb_prefix)) {
    return parse_usb_fields(name.substr(usb_prefix.size()));
  }
  return std::nullopt;
}

OpenedDriver resolve_device_name(std::string_view name) {
  if (sim::is_simulated_name(name)) return {sim::open_instrument(name), nullptr};
  const auto comma = name.find(',');
  std::string capture_path;
  if (comma != std::string_view::npos) {
    const std::string_view option = name.substr(comma + 1);
    if (!option.starts_with(capture_key) || option.size() == capture_key.size() ||
        option.find(',') != std::string_view::npos) {
      return {};
    }
    capture_path = option.substr(capture_key.size());
  }
  const auto selector = parse_usb_device_name(name.substr(0, comma));
  if (!selector) return {};
  std::unique_ptr<Driver> device = usb::open_device(*selector);
  if (device && !capture_path.empty()) {
    device = sim::CaptureDriver::create(capture_path, std::move(device));
  }
  Driver* driver = device.get();
  return {driver, std::move(device)};
}

}  // namespace posix

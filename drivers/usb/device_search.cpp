// The search of the bus and the open of the device it picks. Every open has a
// libusb context of its own, made here and ended when the driver goes: a
// handle's life is the context's life. The list of instruments reads the bus
// the same way, without opening anything.
#include <algorithm>
#include <vector>

#include "interface_zero.h"
#include "libusb_driver.h"
#include "libusb_resources.h"
#include "usb_device.h"

namespace usb {
namespace {

struct DeviceListFree {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListFree>;

// The devices on the bus in bus/address order. The list goes with the object;
// the context may go on with a driver (take_context), which then outlives it.
class BusDevices {
 public:
  BusDevices() {
    libusb_context* raw_context = nullptr;
    error_ = libusb_init(&raw_context);
    if (error_ != 0) return;
    context_.reset(raw_context);
    libusb_device** raw_list = nullptr;
    const ssize_t listed = libusb_get_device_list(raw_context, &raw_list);
    if (listed < 0) {
      error_ = static_cast<int>(listed);
      return;
    }
    list_.reset(raw_list);
    devices_.assign(raw_list, raw_list + listed);
    std::sort(devices_.begin(), devices_.end(), [](libusb_device* a, libusb_device* b) {
      return std::pair(libusb_get_bus_number(a), libusb_get_device_address(a)) <
             std::pair(libusb_get_bus_number(b), libusb_get_device_address(b));
    });
  }

  // A libusb error when the bus could not be read; 0 when it was.
  int error() const { return error_; }
  const std::vector<libusb_device*>& devices() const { return devices_; }
  Context take_context() { return std::move(context_); }

 private:
  Context context_;  // declared first, so that it goes after the list
  DeviceList list_;
  std::vector<libusb_device*> devices_;
  int error_ = 0;
};

std::string problem_reading_the_bus(int error) {
  return std::string("cannot read the USB bus: ") + libusb_strerror(error);
}

bool matches(const EzusbIndex&, libusb_device* device) {
  const auto interface = active_interface_zero(device);
  return interface && looks_like_ezusb(*interface);
}

bool matches(const VendorProduct& selector, libusb_device* device) {
  libusb_device_descriptor descriptor{};
  return libusb_get_device_descriptor(device, &descriptor) == 0 &&
         descriptor.idVendor == selector.vendor && descriptor.idProduct == selector.product;
}

bool matches(const BusAddress& selector, libusb_device* device) {
  return libusb_get_bus_number(device) == selector.bus &&
         libusb_get_device_address(device) == selector.address;
}

std::uint32_t matches_to_skip(const EzusbIndex& selector) { return selector.index; }
std::uint32_t matches_to_skip(const VendorProduct& selector) { return selector.index; }
std::uint32_t matches_to_skip(const BusAddress&) { return 0; }

// What the search found: the device picked, or none and how many devices
// matched all but the index.
struct Found {
  libusb_device* device = nullptr;
  std::uint32_t matching = 0;
};

Found find_device(const DeviceSelector& selector, const std::vector<libusb_device*>& devices) {
  return std::visit(
      [&](const auto& chosen) {
        Found found;
        for (libusb_device* device : devices) {
          if (!matches(chosen, device)) continue;
          if (found.matching++ == matches_to_skip(chosen)) found.device = device;
        }
        return found;
      },
      selector);
}

constexpr MissWording bus_wording{
    .no_instrument =
        "no device on the USB bus shows an EZ-USB instrument's bulk pipes (a "
        "vendor-specific interface 0 with at least three); one that waits for its "
        "firmware opens as usb:VVVV:PPPP or usb:BUS:ADDR",
    .no_ids_where = " on the USB bus",
    .count_before = "the USB bus has ",
    .instruments_after = " that show an EZ-USB instrument's bulk pipes",
    .ids_after = " with these ids",
    .no_address = "no device at this bus and address on the USB bus",
};

std::string place_of(libusb_device* device) {
  return name_of(BusAddress{libusb_get_bus_number(device), libusb_get_device_address(device)});
}

std::string cannot_open(libusb_device* device, int error) {
  const std::string place = place_of(device);
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
      return "no permission to open the device at " + place + ": " ONDARO_UDEV_RULE_ADVICE;
    case LIBUSB_ERROR_NO_DEVICE:
      return "the device at " + place + " went away while it was opened";
    default:
      return "cannot open the device at " + place + ": " + libusb_strerror(error);
  }
}

std::string cannot_claim(libusb_device* device, libusb_device_handle* handle, int error) {
  const std::string place = place_of(device);
  if (error != LIBUSB_ERROR_BUSY) {
    return "cannot claim interface 0 of the device at " + place + ": " + libusb_strerror(error);
  }
  if (libusb_kernel_driver_active(handle, 0) == 1) {
    return "interface 0 of the device at " + place +
           " is busy: a kernel driver holds it and could not be detached";
  }
  return "interface 0 of the device at " + place +
         " is busy: another program, or another open of it, holds it";
}

std::string_view speed_of(libusb_device* device) {
  switch (libusb_get_device_speed(device)) {
    case LIBUSB_SPEED_LOW:
      return "low";
    case LIBUSB_SPEED_FULL:
      return "full";
    case LIBUSB_SPEED_HIGH:
      return "high";
    case LIBUSB_SPEED_SUPER:
      return "super";
    case LIBUSB_SPEED_SUPER_PLUS:
      return "super+";
    default:
      return "unknown";
  }
}

}  // namespace

drivers::Reading<std::unique_ptr<drivers::Driver>> open_or_explain(const DeviceSelector& selector,
                                                                   const TimeLimits& limits) {
  BusDevices bus;
  if (bus.error() != 0) return {std::nullopt, problem_reading_the_bus(bus.error())};
  const Found found = find_device(selector, bus.devices());
  if (found.device == nullptr) {
    return {std::nullopt, no_match(selector, found.matching, bus_wording)};
  }
  libusb_device_handle* raw_handle = nullptr;
  if (const int error = libusb_open(found.device, &raw_handle); error != 0) {
    return {std::nullopt, cannot_open(found.device, error)};
  }
  DeviceHandle handle(raw_handle);
  // A kernel driver bound to interface 0 (usbtest takes an FX2 awaiting its
  // firmware) gives way while the claim lasts and is bound again at release.
  // Where libusb cannot detach one, the claim below fails as before.
  libusb_set_auto_detach_kernel_driver(raw_handle, 1);
  if (const int error = libusb_claim_interface(raw_handle, 0); error != 0) {
    return {std::nullopt, cannot_claim(found.device, raw_handle, error)};
  }
  // A device without bulk pipes (an FX2 awaiting its firmware) still opens for a download.
  const auto interface = active_interface_zero(found.device).value_or(InterfaceZero{});
  return {std::make_unique<LibusbDriver>(bus.take_context(), std::move(handle), interface, limits),
          {}};
}

drivers::Reading<std::vector<AttachedDevice>> attached_instruments() {
  const BusDevices bus;
  if (bus.error() != 0) return {std::nullopt, problem_reading_the_bus(bus.error())};
  std::vector<AttachedDevice> attached;
  std::uint32_t ezusb_count = 0;
  for (libusb_device* device : bus.devices()) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
    const auto interface = active_interface_zero(device);
    const bool shows_pipes = interface && looks_like_ezusb(*interface);
    const bool waits_for_firmware = matches(fx2_without_firmware, device);
    if (!shows_pipes && !waits_for_firmware) continue;
    AttachedDevice entry{.bus = libusb_get_bus_number(device),
                         .address = libusb_get_device_address(device),
                         .vendor = descriptor.idVendor,
                         .product = descriptor.idProduct,
                         .speed = speed_of(device),
                         .bulk_pipes = interface ? interface->pipes.size() : 0,
                         .ezusb_index = shows_pipes ? std::optional(ezusb_count++) : std::nullopt,
                         .vendor_product_index = 0};
    entry.vendor_product_index = static_cast<std::uint32_t>(std::ranges::count_if(
        bus.devices().begin(), std::ranges::find(bus.devices(), device), [&](libusb_device* other) {
          return matches(VendorProduct{entry.vendor, entry.product, 0}, other);
        }));
    attached.push_back(entry);
  }
  return {std::move(attached), {}};
}

}  // namespace usb

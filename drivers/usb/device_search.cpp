// Opening a device by selector. Every open has a libusb context of its own, made
// here and ended when the driver goes: a handle's life is the context's life.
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

libusb_device* find_device(const DeviceSelector& selector, std::vector<libusb_device*> devices) {
  std::sort(devices.begin(), devices.end(), [](libusb_device* a, libusb_device* b) {
    return std::pair(libusb_get_bus_number(a), libusb_get_device_address(a)) <
           std::pair(libusb_get_bus_number(b), libusb_get_device_address(b));
  });
  return std::visit(
      [&](const auto& chosen) -> libusb_device* {
        std::uint32_t skip = matches_to_skip(chosen);
        for (libusb_device* device : devices) {
          if (!matches(chosen, device)) continue;
          if (skip == 0) return device;
          --skip;
        }
        return nullptr;
      },
      selector);
}

}  // namespace

std::unique_ptr<drivers::Driver> open_device(const DeviceSelector& selector,
                                             const TimeLimits& limits) {
  libusb_context* raw_context = nullptr;
  if (libusb_init(&raw_context) != 0) return nullptr;
  Context context(raw_context);
  libusb_device** raw_list = nullptr;
  const ssize_t listed = libusb_get_device_list(raw_context, &raw_list);
  if (listed < 0) return nullptr;
  const DeviceList list(raw_list);
  libusb_device* device = find_device(selector, {raw_list, raw_list + listed});
  if (device == nullptr) return nullptr;
  libusb_device_handle* raw_handle = nullptr;
  if (libusb_open(device, &raw_handle) != 0) return nullptr;
  DeviceHandle handle(raw_handle);
  // A kernel driver bound to interface 0 (usbtest takes an FX2 awaiting its
  // firmware) gives way while the claim lasts and is bound again at release.
  // Where libusb cannot detach one, the claim below fails as before.
  libusb_set_auto_detach_kernel_driver(raw_handle, 1);
  if (libusb_claim_interface(raw_handle, 0) != 0) return nullptr;
  // A device without bulk pipes (an FX2 awaiting its firmware) still opens for a download.
  const auto interface = active_interface_zero(device).value_or(InterfaceZero{});
  return std::make_unique<LibusbDriver>(std::move(context), std::move(handle), interface, limits);
}

}  // namespace usb

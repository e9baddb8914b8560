/*
 * Walks a libusb configuration descriptor to alternate setting 0 of interface 0 and copies its
 * class bytes and bulk endpoints into an InterfaceZero. The result keeps no pointer into the
 * descriptor, so the active configuration fetched for a device can be freed as soon as the copy is
 * made.
 */
#include "interface_zero.h"

#include <algorithm>
#include <array>

#include "libusb_resources.h"

namespace usb {
namespace {

const libusb_interface_descriptor* find_interface_zero(
    const libusb_config_descriptor& configuration) {
  for (int i = 0; i < configuration.bNumInterfaces; ++i) {
    const libusb_interface& interface = configuration.interface[i];
    for (int j = 0; j < interface.num_altsetting; ++j) {
      const libusb_interface_descriptor& setting = interface.altsetting[j];
      if (setting.bInterfaceNumber == 0 && setting.bAlternateSetting == 0) return &setting;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<InterfaceZero> interface_zero(const libusb_config_descriptor& configuration) {
  const libusb_interface_descriptor* setting = find_interface_zero(configuration);
  if (setting == nullptr) return std::nullopt;
  InterfaceZero interface {
    setting->bInterfaceClass, setting->bInterfaceSubClass, setting->bInterfaceProtocol, {}
  };
  for (int i = 0; i < setting->bNumEndpoints && interface.pipes.size() < ezusb::max_pipes; ++i) {
    const libusb_endpoint_descriptor& endpoint = setting->endpoint[i];
    // A pipe's number is its place among the bulk endpoints alone: with interrupt 0x81, bulk 0x02
    // and bulk 0x86, pipe 0 is 0x02 and pipe 1 is 0x86.
    if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
    interface.pipes.push_back({endpoint.wMaxPacketSize, endpoint.bEndpointAddress,
                               endpoint.bInterval, ezusb::pipe_type_bulk,
                               ezusb::default_maximum_transfer_size});
  }
  return interface;
}

std::optional<InterfaceZero> active_interface_zero(libusb_device* device) {
  libusb_config_descriptor* raw = nullptr;
  // An unconfigured device ends here too, as it has no active configuration.
  if (libusb_get_active_config_descriptor(device, &raw) != 0) return std::nullopt;
  const ConfigurationDescriptor configuration(raw);
  return interface_zero(*configuration);
}

}  // namespace usb

// Built where libusb-1.0 is missing: no real device opens, only simulated ones.
#include "usb_device.h"

namespace usb {

std::unique_ptr<drivers::Driver> open_device(const DeviceSelector&, const TimeLimits&) {
  return nullptr;
}

}  // namespace usb

// Built where libusb-1.0 is missing: no real device opens, only simulated ones.
#include "usb_device.h"

namespace usb {
namespace {

inline constexpr std::string_view no_libusb =
    "this build has no libusb driver: only simulated instruments open";

}  // namespace

drivers::Reading<std::unique_ptr<drivers::Driver>> open_or_explain(const DeviceSelector&,
                                                                   const TimeLimits&) {
  return {std::nullopt, std::string(no_libusb)};
}

drivers::Reading<std::vector<AttachedDevice>> attached_instruments() {
  return {std::nullopt, std::string(no_libusb)};
}

}  // namespace usb

// The names that pick a real device, read without any device present.
#include <gtest/gtest.h>

#include "posix.h"

namespace {

using usb::BusAddress;
using usb::DeviceSelector;
using usb::EzusbIndex;
using usb::VendorProduct;

TEST(DeviceNames, EachFormAndItsLimits) {
  const struct {
    const char* name;
    std::optional<DeviceSelector> selector;
  } cases[] = {
      {"Ezusb-0", EzusbIndex{0}},
      {"Ezusb-12", EzusbIndex{12}},
      {"ezusb-3", EzusbIndex{3}},
      {"Ezusb-", std::nullopt},
      {"Ezusb--1", std::nullopt},
      {"Ezusb-1x", std::nullopt},
      {"Ezusb-1234567890", std::nullopt},
      {"Ezusb0", std::nullopt},
      {"usb:04b4:8613", VendorProduct{0x04B4, 0x8613, 0}},
      {"USB:04B4:86aF:2", VendorProduct{0x04B4, 0x86AF, 2}},
      {"usb:04b4:8613:", std::nullopt},
      {"usb:04b4:8613:1:2", std::nullopt},
      {"usb:04b4:861", std::nullopt},
      {"usb:04b:8613", std::nullopt},
      {"usb:04g4:8613", std::nullopt},
      {"usb:1:2", BusAddress{1, 2}},
      {"usb:001:127", BusAddress{1, 127}},
      {"usb:1:2:0", std::nullopt},
      {"usb:1", std::nullopt},
      {"usb:1:", std::nullopt},
      {"usb::2", std::nullopt},
      {"usb:+1:2", std::nullopt},
      {"usb:1000:2", std::nullopt},
      {"usb:", std::nullopt},
      {"simulated", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(posix::parse_usb_device_name(c.name), c.selector);
  }
}

TEST(DeviceNames, RealDeviceNamesTakeOnlyTheCaptureOption) {
  for (const char* name : {"Ezusb-0,speed=full", "Ezusb-0,capture=", "Ezusb-0,capture=a,b",
                           "Ezusb-0,", "nothing,capture=a"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(posix::resolve_device_name(name).driver, nullptr);
  }
}

}  // namespace

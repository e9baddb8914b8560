// The names that pick a real device, read without any device present.
#include <gtest/gtest.h>

#include "device_name_problems.h"
#include "driver_kinds.h"
#include "options.h"
#include "usb_device.h"

namespace {

using usb::BusAddress;
using usb::DeviceSelector;
using usb::EzusbIndex;
using usb::VendorProduct;

// The device that the one form a name has picks; the forms do not overlap.
std::optional<DeviceSelector> selector_of(std::string_view name) {
  // The braced list needs all three parsers to have one function type. Since the forms do not
  // overlap, their order here does not change the result.
  for (auto parse :
       {usb::parse_ezusb_name, usb::parse_vendor_product_name, usb::parse_bus_address_name}) {
    if (auto selector = parse(name)) return selector;
  }
  return std::nullopt;
}

// The table pairs each accepted form with near misses. Two groups of four hex digits after `usb:`
// give a vendor and product, in either letter case, with 0 as the third field when the name has
// none. Short decimal groups give a bus address, and leading zeros are allowed, as in
// `usb:001:127`. `usb:04b4:861` fits neither form: its last group is a digit short for the first,
// and `04b4` is not decimal.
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
    // An empty optional equals only another empty one, so a row with nullopt passes only if all
    // three parsers refuse the name.
    EXPECT_EQ(selector_of(c.name), c.selector);
  }
}

TEST(DeviceNames, RealDeviceNamesTakeOnlyTheCaptureOption) {
  // A comma ends a value, so `capture=a,b` is a capture path `a` followed by a separate setting
  // `b` that has no value.
  for (const char* name : {"Ezusb-0,speed=full", "Ezusb-0,capture=", "Ezusb-0,capture=a,b",
                           "Ezusb-0,", "nothing,capture=a"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(drivers::open_device(name).driver, nullptr);
  }
}

TEST(DeviceNames, EachKindsKeysAreItsTablesWithCaptureLast) {
  std::string sim_keys;
  for (const drivers::KindKeys& kind : drivers::kind_keys()) {
    SCOPED_TRACE(kind.form);
    ASSERT_FALSE(kind.keys.empty());
    EXPECT_EQ(kind.keys.back().name, drivers::capture_key);
    if (kind.form != "sim") {
      EXPECT_EQ(kind.keys.size(), 1u) << "a real device takes no key but capture";
      continue;
    }
    for (const drivers::KeyDescription& key : kind.keys) {
      sim_keys += (sim_keys.empty() ? "" : ", ") + std::string(key.name);
    }
  }
  // The keys that an unknown key's message lists for sim are the kinds' table.
  EXPECT_EQ(drivers::explain_name("sim,colour=red"), "unknown key `colour`; sim takes " + sim_keys);
}

// Spells out each default as a setting, reads the resulting name and compares it field by field
// with what an empty list of settings gives. This catches a default_value text that has drifted
// from the value the options really start with. A new option needs its own comparison at the end,
// or its default goes unchecked.
TEST(DeviceNames, TheDefaultsAreWhatANameWithoutTheKeyGets) {
  // This name serves to fetch sim's key table; its `speed=full` plays no part in the comparison.
  const auto sim = drivers::keys_of_name("sim,speed=full");
  ASSERT_TRUE(sim.has_value());
  std::string name = "sim";
  for (const drivers::KeyDescription& key : sim->keys) {
    // No capture is the default, and no text can spell it, because an empty path is refused.
    if (key.name == drivers::capture_key) continue;
    // Appended piece by piece: GCC 12 at -O3 takes "," + std::string for an overlapping copy.
    name += ',';
    name += key.name;
    name += '=';
    name += key.default_value;
  }
  const auto defaults = sim::read_options({});
  const auto split = drivers::split_device_name(name);
  // ASSERT rather than EXPECT: the next line dereferences the value, and the problem text shows
  // which setting was refused.
  ASSERT_TRUE(split.value.has_value()) << split.problem;
  const auto spelled = sim::read_options(split.value->settings);
  ASSERT_TRUE(spelled.value.has_value()) << spelled.problem;
  EXPECT_EQ(spelled.value->speed, defaults.value->speed);
  EXPECT_EQ(spelled.value->version, defaults.value->version);
  EXPECT_EQ(spelled.value->status, defaults.value->status);
  // The one key `busy` decides both this count and the flag below, so both are compared.
  EXPECT_EQ(spelled.value->busy_ms, defaults.value->busy_ms);
  EXPECT_EQ(spelled.value->busy_forever, defaults.value->busy_forever);
  EXPECT_EQ(spelled.value->link_up, defaults.value->link_up);
  EXPECT_EQ(spelled.value->reply_length, defaults.value->reply_length);
}

// The names of the shared table, each with its explanation; and names that are
// well formed, which have none.
TEST(DeviceNames, ExplainWhatIsWrong) {
  for (const char* name :
       {"sim", "sim,speed=full,capture=a.pcap", "Ezusb-0,capture=a.pcap", "usb:1:2"}) {
    EXPECT_EQ(drivers::explain_name(name), std::nullopt) << name;
  }
  for (const test::NameProblem& row : test::device_name_problems()) {
    EXPECT_EQ(drivers::explain_name(row.name), row.explanation) << row.name;
  }
}

}  // namespace

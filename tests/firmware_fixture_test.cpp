// Firmware files that no one here wrote, loaded into the simulated instrument
// and compared with the binary image that srec_cat makes of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "boot_call.h"
#include "registry.h"
#include "temp_file.h"

namespace {

// Size of the compared range, addresses 0x0000 to 0x1FFF. The download leaves out segments that
// start at or above this address, so memory may differ from the reference image there.
inline constexpr std::size_t ram_limit = 0x2000;

// Recording a failure does not end the test, so a missing or empty fixture still comes back as an
// empty string, which callers must assert on before they use it.
std::string fixture_text(const std::string& file) {
  const std::string path = std::string(FIRMWARE_FIXTURE_DIR) + "/" + file;
  std::string text = read_file(path);
  if (text.empty()) {
    ADD_FAILURE() << "fixture " << path
                  << " is missing: the firmware_fixtures test makes it (ctest runs it first); it "
                     "needs the fxload, sigrok-firmware-fx2lafw and srecord packages";
  }
  return text;
}

struct Fixture {
  const char* name;
  BootFlavour flavour;
};

void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class RealFirmware : public ::testing::TestWithParam<Fixture> {};

TEST_P(RealFirmware, LeavesWhatSrecCatMakesOfItBelowTheRamLimit) {
  const std::string name = GetParam().name;
  const std::string text = fixture_text(name + ".hex");
  std::string image = fixture_text(name + ".bin");
  ASSERT_FALSE(text.empty() || image.empty());
  // The binary image may end below the limit, while the simulated memory reads zero where nothing
  // was written. Padding with zeros evens that out, and the maximum keeps a longer image from
  // being cut.
  image.resize(std::max(image.size(), ram_limit), '\0');

  // The fixture's own path may be longer than the download takes.
  const TempFile file(text);
  const std::string device = "sim,version=fixture-" + name;
  ASSERT_EQ(call_send_boot(GetParam().flavour, device, file.path()), 0);

  const auto& memory = sim::find_instrument(device)->firmware().memory();
  const std::string loaded(memory.begin(), memory.begin() + ram_limit);
  // A plain truth check keeps 8192 raw bytes out of the failure message, which gives the first
  // differing address instead. This form of std::mismatch reads image as far as loaded goes, so it
  // relies on the padding above.
  EXPECT_TRUE(loaded == image.substr(0, ram_limit))
      << "first difference at 0x" << std::hex
      << std::mismatch(loaded.begin(), loaded.end(), image.begin()).first - loaded.begin();
}

INSTANTIATE_TEST_SUITE_P(Files, RealFirmware,
                         ::testing::Values(Fixture{"a3load-records", BootFlavour::visual_basic},
                                           Fixture{"small-objcopy", BootFlavour::c},
                                           Fixture{"small-srec32", BootFlavour::visual_basic},
                                           Fixture{"small-srec121", BootFlavour::c},
                                           Fixture{"large-objcopy", BootFlavour::visual_basic},
                                           Fixture{"large-srec32", BootFlavour::c},
                                           Fixture{"large-srec121", BootFlavour::visual_basic}),
                         [](const auto& tested) {
                           std::string name = tested.param.name;
                           // GoogleTest takes no hyphen in a test name: a3load-records becomes
                           // a3load_records.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(RealFirmwareAsShipped, LoaderWithCommentLinesIsRefusedAndNothingIsSent) {
  const std::string text = fixture_text("a3load.hex");
  ASSERT_FALSE(text.empty());
  const TempFile file(text);
  const std::string device = "sim,version=fixture-a3load-as-shipped";
  // 3 and 252 are the same refusal in the two flavours. Both calls use one device, so the single
  // log checked afterwards covers both.
  EXPECT_EQ(call_send_boot(BootFlavour::visual_basic, device, file.path()), 3);
  EXPECT_EQ(call_send_boot(BootFlavour::c, device, file.path()), 252);
  EXPECT_TRUE(sim::find_instrument(device)->requests().empty());
}

}  // namespace

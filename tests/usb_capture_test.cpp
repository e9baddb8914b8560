// The capture of a real device's traffic against the capture of the same calls
// on the simulated instrument: the same transfers with the same data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "boot_call.h"
#include "capture_file.h"
#include "capture_session.h"
#include "compact/upload.h"
#include "full/upload.h"
#include "hex_text.h"
#include "mock_usb_bus.h"
#include "ondaro.h"
#include "simulated_port.h"
#include "support.h"
#include "temp_file.h"
#include "transfers.h"
#include "usb_port.h"
#include "waveform_upload.h"

namespace {

using capture_testing::capture_path;
using capture_testing::expect_same_records;
using capture_testing::records_of;
using capture_testing::run_session;
using usb_test::Port;

// A firmware file with a segment below the RAM limit, one above it and an empty one.
std::string firmware_text() {
  return hex_text::contiguous_records(0x0000, 16, 40) +
         hex_text::contiguous_records(0x3000, 16, 16) + hex_text::data_record(0x0100, {}) +
         hex_text::end_of_file;
}

class UsbCaptureTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& path : paths) std::filesystem::remove(path);
  }
  std::string new_path(const std::string& label) { return paths.emplace_back(capture_path(label)); }

  mock_usb::Bus bus;
  std::vector<std::string> paths;
};

// A real device's capture belongs to its handle, so the firmware download,
// which opens a handle of its own, writes a capture of its own on each path.
TEST_F(UsbCaptureTest, RealDeviceCaptureMatchesTheSimulatedInstruments) {
  bus.add({});
  const std::string simulated = new_path("sim");
  const std::string real = new_path("usb");
  run_session("sim,capture=" + simulated);
  run_session("Ezusb-0,capture=" + real);
  // 30 requests, the three chunks of the full upload with their handshakes among
  // them, each submitted and completed.
  ASSERT_EQ(records_of(simulated).size(), 2u * 30);
  expect_same_records(simulated, real);

  const TempFile firmware(firmware_text());
  const std::string simulated_boot = new_path("simboot");
  const std::string real_boot = new_path("usbboot");
  ASSERT_EQ(call_send_boot(BootFlavour::c, "sim,capture=" + simulated_boot, firmware.path()), 0);
  ASSERT_EQ(call_send_boot(BootFlavour::c, "Ezusb-0,capture=" + real_boot, firmware.path()), 0);
  // The hold, the two segments below the limit and the release.
  ASSERT_EQ(records_of(simulated_boot).size(), 2u * 4);
  expect_same_records(simulated_boot, real_boot);
}

TEST_F(UsbCaptureTest, OpenFailsWhenTheCaptureFileExists) {
  bus.add({});
  const std::string path = new_path("existing");
  std::ofstream(path) << "keep";
  EXPECT_EQ(Port("Ezusb-0,capture=" + path).handle(), 0);
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep");
  EXPECT_NE(Port("Ezusb-0").handle(), 0);  // the failed open left the device free
}

TEST_F(UsbCaptureTest, NoCaptureFileWhenNoDeviceOpens) {
  bus.add({});
  const std::string path = new_path("unmatched");
  EXPECT_EQ(Port("Ezusb-1,capture=" + path).handle(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

// The capture of a real device's traffic against the capture of the same calls
// on the simulated instrument: the same transfers with the same data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "mock_usb_bus.h"
#include "ondaro.h"
#include "transfers.h"
#include "usb_port.h"

namespace {

using usb_test::Port;

// Short, since a device name holds at most 51 characters; unique to the test process.
std::string capture_path(const std::string& label) {
  return ::testing::TempDir() + "ondaro" + std::to_string(::getpid()) + label + ".pcap";
}

// The records of a capture, each with its URB id and timestamps blanked.
std::vector<std::vector<std::uint8_t>> records_of(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  std::vector<std::vector<std::uint8_t>> records;
  std::size_t at = 24;  // the file header
  while (at + 16 <= bytes.size()) {
    std::uint32_t length = 0;
    std::memcpy(&length, &bytes[at + 8], sizeof length);
    at += 16;
    if (at + length > bytes.size() || length < 64) break;
    std::vector<std::uint8_t> record(bytes.begin() + at, bytes.begin() + at + length);
    std::fill_n(record.begin(), 8, 0);        // URB id
    std::fill_n(record.begin() + 16, 12, 0);  // timestamp
    records.push_back(std::move(record));
    at += length;
  }
  return records;
}

// Every kind of request the libraries make, from the port open to its close.
void run_session(const std::string& name) {
  Port port(name);
  ASSERT_NE(port.handle(), 0) << name;
  EXPECT_EQ(DefineUSB(port.handle()), 512);
  EXPECT_EQ(_IsBusy(port.handle()), 1);
  EXPECT_NE(usb_test::version_of(port.handle()), "");

  std::vector<std::uint8_t> samples(600);
  std::iota(samples.begin(), samples.end(), std::uint8_t{7});
  usb_test::upload_full_by_hand(port.handle(), samples, 256);
  DATA_GENERATEUR record{};
  record.BaseDeTemps = 2;
  record.Reload = 4321;
  LanceRapide(port.handle(), 0, &record);
  EXPECT_EQ(StopGenerateur(port.handle()), 1);

  std::vector<std::uint8_t> block(4 + 100, 0x5A);
  ezusb::write_u32(block.data(), 100);
  EXPECT_EQ(SendUSBDataX(port.handle(), block.data(), device_link::EpGenerateur), 1);
  std::uint8_t query[64] = {device_link::version_query_code};
  EXPECT_EQ(SendPipe(port.handle(), query, 64, device_link::EpCommande), 1);
  ezusb::write_u32(block.data(), 64);
  EXPECT_EQ(GetUSBDataX(port.handle(), block.data(), device_link::EpReponse), 64);

  usb_test::download_firmware_by_hand(port.handle(),
                                      {{0x0000, {0x02, 0x00, 0x80}}, {0x0100, samples}});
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

TEST_F(UsbCaptureTest, RealDeviceCaptureMatchesTheSimulatedInstruments) {
  bus.add({});
  const std::string simulated = new_path("sim");
  const std::string real = new_path("usb");
  run_session("sim,capture=" + simulated);
  run_session("Ezusb-0,capture=" + real);
  const auto expected = records_of(simulated);
  const auto actual = records_of(real);
  ASSERT_GT(expected.size(), 60u);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i], expected[i]) << "record " << i;
  }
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

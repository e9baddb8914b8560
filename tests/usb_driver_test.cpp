// The libusb driver through real libusb, against instruments on a mocked bus.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "instrument.h"
#include "link_state.h"
#include "mock_usb_bus.h"
#include "ondaro.h"
#include "platform.h"
#include "transfers.h"
#include "usb_device.h"
#include "usb_port.h"

namespace {

using mock_usb::DeviceSpec;
using usb_test::Port;
using usb_test::version_of;

sim::Options firmware_with_version(const std::string& version) {
  sim::Options options;
  options.version = version;
  return options;
}

DeviceSpec instrument(std::uint32_t bus, std::uint32_t address, const std::string& version) {
  DeviceSpec spec;
  spec.bus = bus;
  spec.address = address;
  spec.firmware = firmware_with_version(version);
  return spec;
}

std::vector<std::uint8_t> counting_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// One driver request through the seam; its bytes-returned count.
std::uint32_t request(platform::Handle handle, std::uint32_t code, std::vector<std::uint8_t> input,
                      std::uint32_t output_length) {
  std::vector<std::uint8_t> output(output_length);
  std::uint32_t returned = 0xFFFFFFFF;
  platform::device_io_control(handle, code, input.data(), static_cast<std::uint32_t>(input.size()),
                              output.data(), output_length, &returned, nullptr);
  return returned;
}

class UsbDriverTest : public ::testing::Test {
 protected:
  mock_usb::Bus bus;
};

// Devices in the order they are plugged in, which is not bus/address order.
class DeviceNamesTest : public UsbDriverTest {
 protected:
  void SetUp() override {
    bus.add(instrument(1, 7, "A"));
    bus.add(instrument(2, 3, "B"));
    DeviceSpec other_product = instrument(1, 5, "C");
    other_product.product = 0x1004;
    bus.add(other_product);
    DeviceSpec not_vendor_specific = instrument(1, 2, "D");
    not_vendor_specific.interface_class = 0x08;
    bus.add(not_vendor_specific);
    DeviceSpec two_bulk_endpoints = instrument(1, 3, "E");
    two_bulk_endpoints.vendor = 0x1234;
    two_bulk_endpoints.bulk_endpoints = {0x81, 0x01};  // pipe 1 still takes the open's query
    bus.add(two_bulk_endpoints);
  }
};

TEST_F(DeviceNamesTest, EachFormPicksItsDevice) {
  const struct {
    const char* name;
    const char* version;  // of the instrument opened; "" for no open
  } cases[] = {
      {"Ezusb-0", "C"},
      {"Ezusb-1", "A"},
      {"Ezusb-2", "B"},
      {"Ezusb-3", ""},
      {"EZUSB-1", "A"},
      {"usb:04b4:8613", "D"},
      {"usb:04B4:8613:1", "A"},
      {"usb:04b4:8613:2", "B"},
      {"usb:04b4:8613:3", ""},
      {"usb:04b4:1004", "C"},
      {"usb:04b4:1005", ""},
      {"usb:2:3", "B"},
      {"usb:001:007", "A"},
      {"usb:1:4", ""},
      {"usb:3:3", ""},
      {"Ezusb-1,capture=", ""},
      {"Ezusb-1,speed=full", ""},
      {"usb:04b4:8613:0:0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Port port(c.name);
    EXPECT_EQ(port.handle() != 0, *c.version != '\0');
    if (port.handle() != 0) {
      EXPECT_EQ(version_of(port.handle()), c.version);
    }
  }
}

TEST_F(DeviceNamesTest, BusAddressOpensADeviceOfAnyShapeWithItsBulkPipes) {
  Port port("usb:1:3");
  ASSERT_NE(port.handle(), 0);
  EXPECT_EQ(ezusb::pipe_count(device_link::usbII.data()), 2u);
  EXPECT_EQ(ezusb::endpoint_address(device_link::usbII.data(), 0), 0x81);
  EXPECT_EQ(ezusb::endpoint_address(device_link::usbII.data(), 1), 0x01);
}

TEST_F(UsbDriverTest, OpenReadsThePipeTableAndTheDeviceDescriptor) {
  bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  const std::uint8_t* table = device_link::usbII.data();
  ASSERT_EQ(ezusb::pipe_count(table), 3u);
  const std::uint8_t endpoints[] = {0x02, 0x01, 0x81};
  for (std::uint32_t pipe = 0; pipe < 3; ++pipe) {
    const std::uint8_t* entry = table + ezusb::pipe_entry_offset(pipe);
    EXPECT_EQ(ezusb::endpoint_address(table, pipe), endpoints[pipe]);
    EXPECT_EQ(entry[0] | entry[1] << 8, 512);
    EXPECT_EQ(ezusb::read_u32(entry + 4), ezusb::pipe_type_bulk);
  }
  EXPECT_EQ(table[4], 0xFF);  // interface class
  const auto descriptor = sim::device_descriptor_bytes();
  EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), device_link::usbDD.begin()));
  EXPECT_EQ(device_link::LNG_BUFFER, 512);
}

TEST_F(UsbDriverTest, ClaimsInterfaceZeroWhileOpen) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  {
    Port port("Ezusb-0");
    ASSERT_NE(port.handle(), 0);
    EXPECT_TRUE(device.interface_claimed());
  }
  EXPECT_FALSE(device.interface_claimed());
}

TEST_F(UsbDriverTest, QueriesAnswerFromTheFirmware) {
  DeviceSpec spec = instrument(1, 2, "Mock FX2 2.5");
  spec.firmware.speed = sim::BusSpeed::full;
  spec.firmware.status = 7;
  bus.add(spec);
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  EXPECT_EQ(DefineUSB(port.handle()), 64);
  EXPECT_EQ(_IsBusy(port.handle()), 7);
  EXPECT_EQ(version_of(port.handle()), "Mock FX2 2.5");
  const std::uint8_t* entry = device_link::usbII.data() + ezusb::pipe_entry_offset(0);
  EXPECT_EQ(entry[0] | entry[1] << 8, 64);
}

TEST_F(UsbDriverTest, UploadsReachTheFirmware) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  const auto samples = counting_bytes(1000);
  usb_test::upload_full_by_hand(port.handle(), samples, 256);
  EXPECT_EQ(device.firmware().waveform(), samples);
  EXPECT_EQ(device.firmware().playback().form, sim::StartForm::full);
  EXPECT_TRUE(device.firmware().playback().repeat);
  EXPECT_EQ(device.firmware().playback().reload, 1234);
  EXPECT_EQ(StopGenerateur(port.handle()), 1);
  EXPECT_FALSE(device.firmware().playback().playing);

  usb_test::upload_compact_by_hand(port.handle(), samples, 512, 777);
  EXPECT_EQ(device.firmware().waveform(), samples);
  EXPECT_EQ(device.firmware().playback().form, sim::StartForm::compact);
  EXPECT_EQ(device.firmware().playback().reload, 777);
}

TEST_F(UsbDriverTest, RawTransfersMoveWholeBlocksInThePipesDirection) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  std::uint8_t marker = device_link::upload_marker_code;
  ASSERT_EQ(GetPipe(port.handle(), &marker, 1, device_link::EpCommande), 1);
  std::vector<std::uint8_t> block(4 + 1000);
  ezusb::write_u32(block.data(), 1000);
  const auto data = counting_bytes(1000);
  std::copy(data.begin(), data.end(), block.begin() + 4);
  EXPECT_EQ(SendUSBDataX(port.handle(), block.data(), device_link::EpGenerateur), 1);
  ASSERT_EQ(GetPipe(port.handle(), &marker, 1, device_link::EpCommande), 1);
  EXPECT_EQ(device.firmware().waveform(), data);

  std::uint8_t query[64] = {device_link::version_query_code};
  EXPECT_EQ(SendPipe(port.handle(), query, 64, device_link::EpCommande), 1);
  std::vector<std::uint8_t> reply(4 + 64, 0xEE);
  ezusb::write_u32(reply.data(), 64);
  EXPECT_EQ(GetUSBDataX(port.handle(), reply.data(), device_link::EpReponse), 64);
  EXPECT_EQ(ezusb::read_u32(reply.data()), 64u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 4)), "X");
}

TEST_F(UsbDriverTest, FirmwareDownloadWritesRamWhileTheCpuIsHeld) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  const auto code = counting_bytes(512);
  usb_test::download_firmware_by_hand(port.handle(), {{0x1F00, code}, {0x0000, {0x02, 0x00}}});
  const auto& writes = device.firmware().memory_writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].address, sim::cpu_control_address);
  EXPECT_EQ(writes[1].address, 0x1F00);
  EXPECT_EQ(writes[1].bytes, code);
  EXPECT_TRUE(writes[1].cpu_held);
  EXPECT_EQ(writes[2].address, 0x0000);
  EXPECT_TRUE(writes[2].cpu_held);
  EXPECT_EQ(writes[3].address, sim::cpu_control_address);
  EXPECT_FALSE(device.firmware().cpu_held());
}

TEST_F(UsbDriverTest, ShortReplyReportsWhatArrived) {
  DeviceSpec spec = instrument(1, 2, "X");
  spec.firmware.reply_length = 10;
  bus.add(spec);
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  std::uint8_t packet[64] = {device_link::status_query_code};
  ASSERT_EQ(SendPipe(port.handle(), packet, 64, device_link::EpCommande), 1);
  std::fill(std::begin(packet), std::end(packet), 0xEE);
  EXPECT_EQ(GetPipe(port.handle(), packet, 64, device_link::EpReponse), 10);
  EXPECT_EQ(packet[0], 1);
  EXPECT_EQ(packet[9], 0);
  EXPECT_EQ(packet[10], 0xEE);
}

TEST_F(UsbDriverTest, StallFailsThatTransferAndClearsTheHalt) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  std::uint8_t stop = device_link::stop_code;
  device.stall_next(0x01);
  EXPECT_EQ(SendPipe(port.handle(), &stop, 1, device_link::EpCommande), 0);
  device.stall_next(0x81);
  EXPECT_EQ(_IsBusy(port.handle()), 0);
  EXPECT_EQ(device_link::ldatalenUSB, 0u);
  EXPECT_EQ(device.halts_cleared(), 2u);
  EXPECT_EQ(SendPipe(port.handle(), &stop, 1, device_link::EpCommande), 1);
  EXPECT_EQ(_IsBusy(port.handle()), 1);
}

TEST_F(UsbDriverTest, ReadWithoutAnswerGivesUpAtTheTimeLimit) {
  DeviceSpec spec = instrument(1, 2, "X");
  spec.firmware.reply_length = std::nullopt;
  mock_usb::Device& device = bus.add(spec);
  auto driver = usb::open_device(usb::EzusbIndex{0}, {50, 50});
  ASSERT_NE(driver, nullptr);
  std::uint8_t packet[64] = {device_link::status_query_code};
  ASSERT_EQ(driver->bulk_write(1, packet), 64u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver->bulk_read(2, packet), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // Nothing is left behind: the next query is answered.
  device.firmware().options().reply_length = 64;
  ASSERT_EQ(driver->bulk_write(1, packet), 64u);
  EXPECT_EQ(driver->bulk_read(2, packet), 64u);
  EXPECT_EQ(packet[0], 1);
}

TEST_F(UsbDriverTest, DefaultTimeLimitIsOneSecond) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  device.firmware().options().reply_length = std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_IsBusy(port.handle()), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(UsbDriverTest, OpenFailsWhileAnotherHandleHoldsTheDevice) {
  bus.add(instrument(1, 2, "X"));
  Port first("Ezusb-0");
  ASSERT_NE(first.handle(), 0);
  Port second("usb:1:2");
  EXPECT_EQ(second.handle(), 0);
}

TEST_F(UsbDriverTest, UnplugDuringAnUploadFailsEveryLaterRequest) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  // The marker, the first chunk, its status query and reply, then the second chunk.
  device.unplug_during_bulk_transfer(5);
  const auto samples = counting_bytes(1000);
  usb_test::upload_full_by_hand(port.handle(), samples, 256);
  EXPECT_TRUE(device.firmware().uploading());
  EXPECT_TRUE(device.firmware().waveform().empty());
  bus.remove(device);

  const platform::Handle handle = device_link::handle_from_slot(port.handle());
  std::vector<std::uint8_t> vendor(ezusb::vendor_request_size);
  ezusb::encode({0xA0, 0xE600, 0, 1, 0, 1}, vendor.data());
  EXPECT_EQ(request(handle, ezusb::request_pipe_information, {}, 336), 0u);
  EXPECT_EQ(request(handle, ezusb::request_device_descriptor, {}, 18), 0u);
  EXPECT_EQ(request(handle, ezusb::request_vendor, vendor, 0), 0u);
  EXPECT_EQ(request(handle, ezusb::request_bulk_write, {1, 0, 0, 0}, 64), 0u);
  EXPECT_EQ(request(handle, ezusb::request_bulk_read, {2, 0, 0, 0}, 64), 0u);
  EXPECT_EQ(request(handle, ezusb::request_anchor_download, {0, 0}, 16), 0u);
  EXPECT_EQ(DefineUSB(port.handle()), 0);
  EXPECT_EQ(version_of(port.handle()), "");
  EXPECT_EQ(Port("Ezusb-0").handle(), 0);
}

TEST_F(UsbDriverTest, UnplugEndsATransferUnderWay) {
  DeviceSpec spec = instrument(1, 2, "X");
  spec.firmware.reply_length = std::nullopt;
  mock_usb::Device& device = bus.add(spec);
  auto driver = usb::open_device(usb::EzusbIndex{0}, {5000, 5000});
  ASSERT_NE(driver, nullptr);
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t count = 1;
  std::thread reader([&] {
    std::uint8_t reply[64];
    count = driver->bulk_read(2, reply);
  });
  while (device.transfers_under_way() == 0) std::this_thread::yield();
  bus.remove(device);
  reader.join();
  EXPECT_EQ(count, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  std::uint8_t packet[64] = {device_link::status_query_code};
  EXPECT_EQ(driver->bulk_write(1, packet), 0u);
}

}  // namespace

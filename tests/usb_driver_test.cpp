// The libusb driver through real libusb, against instruments on a mocked bus.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <ostream>
#include <thread>
#include <tuple>

#include "boot_call.h"
#include "compact/upload.h"
#include "full/upload.h"
#include "hex_text.h"
#include "instrument.h"
#include "link_state.h"
#include "mock_usb_bus.h"
#include "ondaro.h"
#include "platform.h"
#include "protocol_facts.h"
#include "simulated_port.h"
#include "support.h"
#include "temp_file.h"
#include "transfers.h"
#include "upload_models.h"
#include "usb_device.h"
#include "usb_port.h"
#include "waveform_upload.h"

namespace {

using mock_usb::DeviceDescription;
using upload_testing::compact;
using upload_testing::full;
using upload_testing::Model;
using upload_testing::stored_bytes;
using upload_testing::waveform;
using usb_test::Port;
using usb_test::version_of;
using waveform_testing::marker;
using waveform_testing::status_query;
using waveform_testing::transcript;
using namespace std::chrono_literals;

// The version text is what the tests read back to tell which instrument answered; every other
// option keeps its default.
sim::Options firmware_with_version(const std::string& version) {
  sim::Options options;
  options.version = version;
  return options;
}

// `bus` and `address` are the numbers that a name such as "usb:1:2" picks a device by. What is not
// set here stays at the mock's defaults, and a test that needs more changes the description before
// adding it to the bus.
DeviceDescription instrument(std::uint32_t bus, std::uint32_t address, const std::string& version) {
  DeviceDescription description;
  description.bus = bus;
  description.address = address;
  description.firmware = firmware_with_version(version);
  return description;
}

// The counter is one byte wide and wraps, so byte i holds i mod 256: byte 256 is 0 again, and the
// last of 1000 bytes is 231.
std::vector<std::uint8_t> counting_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// One driver request through the seam; its bytes-returned count.
std::uint32_t request(platform::Handle handle, std::uint32_t code, std::vector<std::uint8_t> input,
                      std::uint32_t output_length) {
  // What was read in is dropped; callers compare the count alone.
  std::vector<std::uint8_t> output(output_length);
  // Starts at a value that no test expects, so a count of 0 must have been written by the driver
  // and cannot be a variable left untouched.
  std::uint32_t returned = 0xFFFFFFFF;
  platform::device_io_control(handle, code, input.data(), static_cast<std::uint32_t>(input.size()),
                              output.data(), output_length, &returned, nullptr);
  return returned;
}

// googletest builds the fixture anew for each test, so no device carries over from one test to the
// next. A `Port` declared in a test body is destroyed before `bus`, and thus closes while its
// device still exists.
class UsbDriverTest : public ::testing::Test {
 protected:
  mock_usb::Bus bus;
};

// Devices in the order they are plugged in, which is not bus/address order.
class DeviceNamesTest : public UsbDriverTest {
 protected:
  // By bus and then address the order is D (1:2), E (1:3), C (1:5), A (1:7), B (2:3). D has
  // another interface class and E another vendor, and both must be passed over by the Ezusb
  // numbers; C differs from A, B and D in its product only.
  void SetUp() override {
    bus.add(instrument(1, 7, "A"));
    bus.add(instrument(2, 3, "B"));
    DeviceDescription other_product = instrument(1, 5, "C");
    other_product.product = 0x1004;
    bus.add(other_product);
    DeviceDescription not_vendor_specific = instrument(1, 2, "D");
    not_vendor_specific.interface_class = 0x08;
    bus.add(not_vendor_specific);
    DeviceDescription two_bulk_endpoints = instrument(1, 3, "E");
    two_bulk_endpoints.vendor = 0x1234;
    two_bulk_endpoints.bulk_endpoints = {0x81, 0x01};  // pipe 1 still takes the open's query
    bus.add(two_bulk_endpoints);
  }
};

TEST_F(DeviceNamesTest, EachFormPicksItsDevice) {
  // The Ezusb numbers count C, A, B from 0, so Ezusb-3 finds nothing. The vendor and product form
  // counts only devices with that product, whatever their interface class: D is 0, A is 1 and B is
  // 2, while C needs 1004. The last three names are refused as a whole although the device they
  // begin with exists.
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
    // Closed at the end of each round. Several names lead to the same device, and one still held
    // by an earlier round would refuse the next open.
    Port port(c.name);
    EXPECT_EQ(port.handle() != 0, *c.version != '\0');
    if (port.handle() != 0) {
      EXPECT_EQ(version_of(port.handle()), c.version);
    }
  }
}

// The pipe table keeps the order in which the device lists its endpoints, so here pipe 0 is the
// input 0x81, where an ordinary instrument has its data output. `usbII` is shared by all ports and
// describes the device opened last.
TEST_F(DeviceNamesTest, BusAddressOpensADeviceOfAnyShapeWithItsBulkPipes) {
  Port port("usb:1:3");
  ASSERT_NE(port.handle(), 0);
  EXPECT_EQ(ezusb::pipe_count(device_link::usbII.data()), 2u);
  EXPECT_EQ(ezusb::endpoint_address(device_link::usbII.data(), 0), 0x81);
  EXPECT_EQ(ezusb::endpoint_address(device_link::usbII.data(), 1), 0x01);
}

// A request whose transfer buffer does not resolve (here a null one) fails
// with an error of its own, as usbfs fails it, instead of taking the mocked
// bus down; the device answers the next open as before.
TEST_F(UsbDriverTest, AnUnreadableTransferBufferFailsThatRequest) {
  bus.add(instrument(1, 2, "X"));
  // The node's path is bus 1 and address 2, each in three digits. Going to it directly leaves
  // libusb out, so the record reaches the mocked bus exactly as it is laid out below.
  const int node = ::open("/dev/bus/usb/001/002", O_RDWR | O_CLOEXEC);
  ASSERT_GE(node, 0);
  for (const std::uint8_t type : {USBDEVFS_URB_TYPE_BULK, USBDEVFS_URB_TYPE_CONTROL}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Laid out in bytes: the record ends in a zero-length array, which clang
    // refuses in a variable of its own.
    alignas(usbdevfs_urb) std::array<std::uint8_t, sizeof(usbdevfs_urb)> record{};
    // The array has the record's size and alignment, which is what lets its bytes be used as the
    // record.
    auto& urb = *reinterpret_cast<usbdevfs_urb*>(record.data());
    urb.type = type;
    // Bulk goes to an output endpoint that the instrument has, control to endpoint 0, so the
    // buffer is the only thing wrong with either request.
    urb.endpoint = type == USBDEVFS_URB_TYPE_BULK ? 0x02 : 0x00;
    urb.buffer = nullptr;
    // The length must not be 0, or there would be nothing to fetch from the null buffer.
    urb.buffer_length = 64;
    // Cleared in each round, or the error left by the bulk request would satisfy the check of the
    // control request.
    errno = 0;
    EXPECT_EQ(::ioctl(node, USBDEVFS_SUBMITURB, record.data()), -1);
    EXPECT_EQ(errno, EFAULT);
  }
  ::close(node);
  // Opened through libusb this time; should it fail, the test prints the reason that came back in
  // place of a device.
  const auto opened = usb::open_or_explain(*usb::parse_bus_address_name("usb:1:2"));
  EXPECT_TRUE(opened.value) << opened.problem;
}

TEST_F(UsbDriverTest, OpenReadsThePipeTableAndTheDeviceDescriptor) {
  bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  const std::uint8_t* table = device_link::usbII.data();
  ASSERT_EQ(ezusb::pipe_count(table), 3u);
  // In pipe order: data out, commands out, replies in. The transfer calls name a pipe by its index
  // in this table, not by its endpoint address.
  const std::uint8_t endpoints[] = {0x02, 0x01, 0x81};
  for (std::uint32_t pipe = 0; pipe < 3; ++pipe) {
    const std::uint8_t* entry = table + ezusb::pipe_entry_offset(pipe);
    EXPECT_EQ(ezusb::endpoint_address(table, pipe), endpoints[pipe]);
    // The packet size is stored low byte first: 0x00 and 0x02 give 512.
    EXPECT_EQ(entry[0] | entry[1] << 8, 512);
    EXPECT_EQ(ezusb::read_le<std::uint32_t>(entry + 4), ezusb::pipe_type_bulk);
  }
  EXPECT_EQ(table[4], 0xFF);  // interface class
  const auto descriptor = sim::device_descriptor_bytes();
  EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), device_link::usbDD.begin()));
  // The open also leaves the packet size in this global.
  EXPECT_EQ(device_link::LNG_BUFFER, 512);
}

TEST_F(UsbDriverTest, ClaimsInterfaceZeroWhileOpen) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  {
    // The inner block ends the port's life before the claim is looked at again; the reference to
    // the device stays good, since the bus still has it.
    Port port("Ezusb-0");
    ASSERT_NE(port.handle(), 0);
    EXPECT_TRUE(device.interface_claimed());
  }
  EXPECT_FALSE(device.interface_claimed());
}

// The parameter says whether the mocked kernel knows the single request that disconnects the
// driver and claims the interface in one step. Without it the two steps have to be made one after
// the other, with the same outcome.
class KernelDriverTest : public UsbDriverTest, public ::testing::WithParamInterface<bool> {};

// An FX2 waiting for its firmware, which the kernel's usbtest driver takes on
// Linux; on kernels with and without the disconnect-and-claim request.
TEST_P(KernelDriverTest, GivesWayWhileThePortIsOpen) {
  DeviceDescription description = instrument(1, 2, "X");
  // Without bulk endpoints there is no pipe to send a query on, so the test opens by vendor and
  // product and proves the port usable by a download request instead.
  description.bulk_endpoints.clear();
  description.kernel_driver = "usbtest";
  description.disconnect_claim = GetParam();
  mock_usb::Device& device = bus.add(description);
  {
    Port port("usb:04b4:8613");
    ASSERT_NE(port.handle(), 0);
    EXPECT_TRUE(device.interface_claimed());
    // An empty name means that no kernel driver is bound to the interface.
    EXPECT_EQ(device.kernel_driver(), "");
    // The count returned is that of the 4 bytes to download, although the request carries them in
    // its output buffer.
    EXPECT_EQ(request(port.link_handle(), ezusb::request_anchor_download, {0x10, 0}, 4), 4u);
  }
  EXPECT_FALSE(device.interface_claimed());
  EXPECT_EQ(device.kernel_driver(), "usbtest") << "bound again at release";
}

// `Bool()` gives false and then true; the generator turns them into readable test names, which
// must differ from each other.
INSTANTIATE_TEST_SUITE_P(Kernels, KernelDriverTest, ::testing::Bool(), [](const auto& tested) {
  return std::string(tested.param ? "DisconnectClaim" : "DisconnectThenClaim");
});

TEST_F(UsbDriverTest, QueriesAnswerFromTheFirmware) {
  DeviceDescription description = instrument(1, 2, "Mock FX2 2.5");
  // Full speed means packets of 64 bytes, which both `DefineUSB` and the pipe table must report.
  // The status is 7 because an instrument left at its defaults answers 1, which would not show
  // that the byte came from this description.
  description.firmware.speed = sim::BusSpeed::full;
  description.firmware.status = 7;
  bus.add(description);
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  EXPECT_EQ(DefineUSB(port.handle()), 64);
  EXPECT_EQ(_IsBusy(port.handle()), 7);
  EXPECT_EQ(version_of(port.handle()), "Mock FX2 2.5");
  const std::uint8_t* entry = device_link::usbII.data() + ezusb::pipe_entry_offset(0);
  EXPECT_EQ(entry[0] | entry[1] << 8, 64);
}

// --- The waveform uploads over libusb ------------------------------------------

std::vector<sim::Request> since(std::vector<sim::Request> transfers, std::size_t first) {
  // `first` is the number of transfers counted right after the open, so what remains belongs to
  // the test's own calls. It must not exceed the size of the list.
  transfers.erase(transfers.begin(), transfers.begin() + static_cast<std::ptrdiff_t>(first));
  return transfers;
}

// An upload with Loop 1 to an instrument that is ready at once.
std::vector<std::string> upload_transcript(const Model& model,
                                           const std::vector<std::size_t>& chunks) {
  // The two forms differ in the handshake. For chunks of 512 and 88 bytes the full form gives
  // marker, data 512, status query, data 88, status query, marker, start command; the compact form
  // has neither the queries nor the second marker. One query per chunk is enough only because the
  // instrument is ready at once.
  std::vector<std::string> words{marker};
  for (const std::size_t size : chunks) {
    words.push_back("data " + std::to_string(size));
    if (model.handshake) words.insert(words.end(), status_query.begin(), status_query.end());
  }
  if (model.handshake) words.push_back(marker);
  words.push_back("command 3/" + std::to_string(model.start_size));
  return words;
}

// `chunks` is in bytes and `count` in samples. A sample takes two bytes in the full form and one
// in the compact form, so the chunks add up to 2 * `count` or to `count`.
struct UploadCase {
  const Model* model;
  sim::BusSpeed speed;
  std::int32_t count;
  std::vector<std::size_t> chunks;  // bytes of each data chunk
};

// googletest finds this by the argument's type and prints it for a failing case, instead of the
// bytes of the structure.
void PrintTo(const UploadCase& c, std::ostream* out) {
  *out << c.model->name << " " << c.count << " samples";
}

class UploadTest : public UsbDriverTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadTest, SendsPacketSizedChunksThenStarts) {
  const UploadCase& c = GetParam();
  DeviceDescription description = instrument(1, 2, "X");
  description.firmware.speed = c.speed;
  mock_usb::Device& device = bus.add(description);
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  // The open makes transfers of its own, which the transcript must leave out.
  const std::size_t opened = device.transfers().size();
  auto record = waveform(*c.model, c.count);

  EXPECT_EQ(c.model->upload(port.link_handle(), 1, record.get()), device_link::upload_started);

  // `NbreData` counts down the samples still to be sent, so the calls from here on need the count
  // from the test case, not from the record.
  EXPECT_EQ(record->NbreData, 0);
  EXPECT_EQ(transcript(since(device.transfers(), opened)), upload_transcript(*c.model, c.chunks));
  const sim::Firmware& firmware = device.firmware();
  EXPECT_EQ(firmware.waveform(), stored_bytes(*c.model, *record, c.count));
  EXPECT_TRUE(firmware.playback().playing);
  // Follows from the 1 passed to the upload as its loop argument.
  EXPECT_TRUE(firmware.playback().repeat);
  EXPECT_EQ(firmware.playback().form,
            c.model->handshake ? sim::StartForm::full : sim::StartForm::compact);
  EXPECT_EQ(firmware.playback().reload, 777);
}

// Each case ends in a partial packet. Full at 64: 70 samples are 140 bytes, 64 + 64 + 12. Full at
// 512: 300 samples are 600 bytes, 512 + 88. Compact at 64: 150 bytes, 64 + 64 + 22. Compact at
// 512: 700 bytes, 512 + 188.
INSTANTIATE_TEST_SUITE_P(
    PacketSizes, UploadTest,
    ::testing::Values(UploadCase{&full, sim::BusSpeed::full, 70, {64, 64, 12}},
                      UploadCase{&full, sim::BusSpeed::high, 300, {512, 88}},
                      UploadCase{&compact, sim::BusSpeed::full, 150, {64, 64, 22}},
                      UploadCase{&compact, sim::BusSpeed::high, 700, {512, 188}}),
    [](const auto& tested) {
      // The suffix is the packet size that goes with the bus speed. It also keeps the names apart,
      // since each model appears twice.
      return std::string(tested.param.model->name) +
             (tested.param.speed == sim::BusSpeed::full ? "At64" : "At512");
    });

// A chunk that the device does not take ends either upload there, NbreData
// keeping it and the rest: a status query that answers ready afterwards says
// nothing of a chunk that never went out.
TEST_F(UsbDriverTest, AChunkThatDoesNotGoOutEndsEitherUpload) {
  // Both devices stay on the bus, so each round takes a new address, 2 and then 3, and opens by
  // it. "Ezusb-0" would find the first device again in the second round.
  std::uint32_t address = 1;
  for (const Model* model : {&full, &compact}) {
    SCOPED_TRACE(model->name);
    DeviceDescription description = instrument(1, ++address, "X");
    description.firmware.speed = sim::BusSpeed::full;
    mock_usb::Device& device = bus.add(description);
    Port port("usb:1:" + std::to_string(address));
    ASSERT_NE(port.handle(), 0);
    auto record = waveform(*model, 70);
    // Set after the open, so the first data chunk is the transfer that meets it.
    device.stall_next(protocol::facts.data_endpoint);

    EXPECT_EQ(model->upload(port.link_handle(), 1, record.get()), device_link::upload_interrupted);

    // All 70 samples are still due, although the first chunk would have held only 32 of them in
    // the full form and 64 in the compact one.
    EXPECT_EQ(record->NbreData, 70);
    EXPECT_TRUE(device.firmware().waveform().empty());
    EXPECT_FALSE(device.firmware().playback().playing);
    // The refused chunk is itself in the list of transfers, hence 1 and not 0.
    const auto data_chunks = std::ranges::count_if(device.transfers(), [](const auto& transfer) {
      return transfer.endpoint == protocol::facts.data_endpoint;
    });
    EXPECT_EQ(data_chunks, 1) << "nothing after the chunk that did not go out";
  }
}

TEST_F(UsbDriverTest, FullUploadAsksTheStatusUntilReadyAfterEachChunk) {
  DeviceDescription description = instrument(1, 2, "X");
  description.firmware.speed = sim::BusSpeed::full;
  // Long enough that the first status query comes while the instrument is
  // still busy, on a loaded machine too.
  description.firmware.busy_ms = 200;
  // Differs from the busy reply, 0, and from the default status, 1, so a 9 can only be this
  // instrument reporting ready.
  description.firmware.status = 9;
  mock_usb::Device& device = bus.add(description);
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  const std::size_t opened = device.transfers().size();
  auto record = waveform(full, 70);

  EXPECT_EQ(full_generator::LanceGenerateurGen(port.link_handle(), 0, record.get()),
            device_link::upload_started);

  EXPECT_EQ(device.firmware().waveform(), stored_bytes(full, *record, 70));
  // Each chunk, then the replies to its status queries: 0 while the instrument
  // is busy, then 9 once; only then the next chunk.
  struct Handshake {
    sim::Firmware::Clock::time_point chunk_sent;
    std::vector<int> replies;
    sim::Firmware::Clock::time_point last_reply;
  };
  std::vector<Handshake> handshakes;
  // A write on pipe 0 is a data chunk and begins a new handshake; each reply read after it belongs
  // to that chunk. Writes on the command pipe match neither branch, and replies that come before
  // the first chunk are skipped.
  for (const sim::Request& transfer : since(device.transfers(), opened)) {
    if (transfer.kind == sim::RequestKind::bulk_write && transfer.pipe == 0) {
      handshakes.push_back({transfer.time, {}, {}});
    } else if (transfer.kind == sim::RequestKind::bulk_read && !handshakes.empty()) {
      // An empty reply is noted as -1, so that it cannot pass for the 0 of a busy instrument.
      handshakes.back().replies.push_back(transfer.data.empty() ? -1 : transfer.data[0]);
      handshakes.back().last_reply = transfer.time;
    }
  }
  // 70 samples are 140 bytes, which at 64 bytes a packet make three chunks.
  ASSERT_EQ(handshakes.size(), 3u);
  for (Handshake& handshake : handshakes) {
    // At least one busy reply and the ready one. Without this bound the check for zeros would hold
    // for an empty list and show no waiting at all.
    ASSERT_GE(handshake.replies.size(), 2u);
    EXPECT_EQ(handshake.replies.back(), 9);
    // The ready reply is taken off, so that the ones left must all be busy replies.
    handshake.replies.pop_back();
    EXPECT_THAT(handshake.replies, ::testing::Each(0));
    EXPECT_GE(handshake.last_reply - handshake.chunk_sent, 200ms);
  }
}

// A reply longer than asked is a failed read, not its first bytes taken as the
// whole of it; the next query is answered as before.
TEST_F(UsbDriverTest, AReplyLongerThanAskedIsAFailedRead) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  // Armed before the query goes out. The query itself succeeds; only the read of its reply fails,
  // and the 0 returned is the count of bytes.
  device.babble_next(protocol::facts.reply_endpoint);
  std::uint8_t packet[64] = {device_link::status_query_code};
  ASSERT_EQ(SendPipe(port.handle(), packet, sizeof packet, device_link::EpCommande), 1);
  EXPECT_EQ(GetPipe(port.handle(), packet, sizeof packet, device_link::EpReponse), 0);
  EXPECT_EQ(version_of(port.handle()), "X");
}

TEST_F(UsbDriverTest, RawTransfersMoveWholeBlocksInThePipesDirection) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  std::uint8_t upload_marker = device_link::upload_marker_code;
  // The marker puts the firmware into an upload, so that the bytes on the data pipe are stored as
  // a waveform.
  ASSERT_EQ(SendPipe(port.handle(), &upload_marker, 1, device_link::EpCommande), 1);
  // `SendUSBDataX` takes its byte count from the first four bytes of the block, and the data
  // follows them. 1000 bytes are more than one 512-byte packet, so a single call has to move
  // several.
  std::vector<std::uint8_t> block(4 + 1000);
  test::set_block_count(block.data(), 1000);
  const auto data = counting_bytes(1000);
  std::copy(data.begin(), data.end(), block.begin() + 4);
  EXPECT_EQ(SendUSBDataX(port.handle(), block.data(), device_link::EpGenerateur), 1);
  // A second marker closes the upload, as at the end of a full upload, before the stored bytes are
  // compared.
  ASSERT_EQ(SendPipe(port.handle(), &upload_marker, 1, device_link::EpCommande), 1);
  EXPECT_EQ(device.firmware().waveform(), data);

  EXPECT_EQ(usb_test::version_by_raw_transfers(port.handle()), "X");
}

// Segments in file order: 0x0000, 0x2400 (above the RAM limit), an empty one
// at 0x0100, and 0x1F80 running past the limit.
std::string firmware_text() {
  // The arguments are start address, bytes per record and total bytes. Records that follow on from
  // each other are joined on loading: the three of 16 bytes at 0x0000 arrive as one write of 48.
  return hex_text::contiguous_records(0x0000, 16, 48) +
         hex_text::contiguous_records(0x2400, 16, 32) + hex_text::data_record(0x0100, {}) +
         hex_text::contiguous_records(0x1F80, 32, 256) + hex_text::end_of_file;
}

std::vector<std::uint8_t> memory(const sim::Firmware& firmware, std::uint16_t address,
                                 std::size_t count) {
  // Nothing is checked here: `address` + `count` must lie within the simulated memory.
  return {firmware.memory().begin() + address, firmware.memory().begin() + address + count};
}

TEST_F(UsbDriverTest, SendBootWritesTheSegmentsBelowTheLimitWhileTheCpuIsHeld) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  const TempFile file(firmware_text());

  ASSERT_EQ(call_send_boot(BootFlavour::visual_basic, "Ezusb-0", file.path()), 0);

  const sim::Firmware& firmware = device.firmware();
  using Write = std::tuple<std::uint16_t, std::vector<std::uint8_t>, bool>;  // with the CPU held
  std::vector<Write> writes;
  for (const sim::MemoryWrite& write : firmware.memory_writes()) {
    writes.emplace_back(write.address, write.bytes, write.cpu_held);
  }
  // The flag is the CPU's state before the write, hence false for the hold and true for the
  // release. Whether a segment is written depends on where it starts: the one at 0x1F80 goes out
  // whole although it runs past the limit, and the one at 0x2400 is left out.
  EXPECT_EQ(writes, (std::vector<Write>{{protocol::facts.cpu_control_register, {1}, false},
                                        {0x0000, hex_text::pattern_bytes(0x0000, 48), true},
                                        {0x0100, {}, true},
                                        {0x1F80, hex_text::pattern_bytes(0x1F80, 256), true},
                                        {protocol::facts.cpu_control_register, {0}, true}}));
  EXPECT_FALSE(firmware.cpu_held());
  EXPECT_EQ(memory(firmware, 0x0000, 48), hex_text::pattern_bytes(0x0000, 48));
  EXPECT_EQ(memory(firmware, 0x1F80, 256), hex_text::pattern_bytes(0x1F80, 256));
  // Still the zeros that the memory starts with.
  EXPECT_EQ(memory(firmware, 0x2400, 32), std::vector<std::uint8_t>(32));
  EXPECT_TRUE(device.transfers().empty());
  EXPECT_FALSE(device.interface_claimed());  // the call closed its own handle
}

// The hold goes through, the first segment is cut off: nothing after it reaches
// the device, and the call says that the device could not be reached.
TEST_F(UsbDriverTest, UnplugDuringAFirmwareDownloadStopsItThere) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  const TempFile file(firmware_text());
  // Requests count from 1: the hold is the first, the segment at 0x0000 the second.
  device.unplug_during_firmware_load(2);

  const auto called = std::chrono::steady_clock::now();
  EXPECT_EQ(call_send_boot(BootFlavour::visual_basic, "Ezusb-0", file.path()), 1);
  // A generous bound; it shows that the call gives up instead of hanging on a device that has
  // gone.
  EXPECT_LT(std::chrono::steady_clock::now() - called, 5s);

  const auto& writes = device.firmware().memory_writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, protocol::facts.cpu_control_register);
  EXPECT_TRUE(device.firmware().cpu_held()) << "the release never arrived";
  EXPECT_EQ(memory(device.firmware(), 0x0000, 48), std::vector<std::uint8_t>(48));
  bus.remove(device);
  EXPECT_EQ(Port("Ezusb-0").handle(), 0);
}

struct FirmwareUnplugCase {
  BootFlavour flavour;
  // Counted from 1. The segment above the limit makes no request, so with `firmware_text` the
  // empty segment is the third and the release the fifth.
  std::uint32_t cut_off;  // of the load's requests: the hold, three segments, the release
  const char* what;
};

void PrintTo(const FirmwareUnplugCase& c, std::ostream* out) { *out << c.what; }

class UnplugDuringAFirmwareDownload : public UsbDriverTest,
                                      public ::testing::WithParamInterface<FirmwareUnplugCase> {};

// Whichever request the unplug cuts off, the requests before it reached the
// device, none after it did, and the call answers as for a device that did not
// open. The segment of 0 bytes moves nothing even when it succeeds: only the
// request's own success flag tells that it failed.
TEST_P(UnplugDuringAFirmwareDownload, AnswersThatTheDeviceWasNotReached) {
  const FirmwareUnplugCase& c = GetParam();
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  const TempFile file(firmware_text());
  device.unplug_during_firmware_load(c.cut_off);

  // The two flavours have their own codes for a failure, so the expected one is looked up by
  // flavour.
  EXPECT_EQ(call_send_boot(c.flavour, "Ezusb-0", file.path()),
            boot_failures(c.flavour).device_not_opened);
  // Cutting off request 3 leaves 2 writes: the hold and the first segment.
  EXPECT_EQ(device.firmware().memory_writes().size(), c.cut_off - 1);
  // The hold is request 1 and the release is last. If the hold is cut off the CPU was never
  // stopped; if any later request is, the CPU stays held.
  EXPECT_EQ(device.firmware().cpu_held(), c.cut_off > 1);
}

INSTANTIATE_TEST_SUITE_P(Requests, UnplugDuringAFirmwareDownload,
                         ::testing::Values(FirmwareUnplugCase{BootFlavour::c, 1, "Hold"},
                                           FirmwareUnplugCase{BootFlavour::visual_basic, 3,
                                                              "EmptySegment"},
                                           FirmwareUnplugCase{BootFlavour::c, 5, "Release"}),
                         [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(UsbDriverTest, ShortReplyReportsWhatArrived) {
  DeviceDescription description = instrument(1, 2, "X");
  description.firmware.reply_length = 10;
  bus.add(description);
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  std::uint8_t packet[64] = {device_link::status_query_code};
  ASSERT_EQ(SendPipe(port.handle(), packet, 64, device_link::EpCommande), 1);
  // The buffer still contains the query. Overwriting it makes the bytes that the reply did not
  // reach recognisable: 0 to 9 are replaced, 10 onwards keep 0xEE.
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
  // 0x01 is the command pipe's endpoint, 0x81 the reply pipe's. Each stall is used up by one
  // transfer, which is why the calls alternate with the stalls.
  device.stall_next(0x01);
  EXPECT_EQ(SendPipe(port.handle(), &stop, 1, device_link::EpCommande), 0);
  device.stall_next(0x81);
  // The query goes out this time and the read of the reply stalls, so 0 here means no answer and
  // not a busy instrument.
  EXPECT_EQ(_IsBusy(port.handle()), 0);
  EXPECT_EQ(device_link::ldatalenUSB, 0u);
  // A halted endpoint refuses every transfer until the halt is cleared, so the two calls below
  // depend on one clearing for each pipe.
  EXPECT_EQ(device.halts_cleared(), 2u);
  EXPECT_EQ(SendPipe(port.handle(), &stop, 1, device_link::EpCommande), 1);
  EXPECT_EQ(_IsBusy(port.handle()), 1);
}

TEST_F(UsbDriverTest, ReadWithoutAnswerGivesUpAtTheTimeLimit) {
  DeviceDescription description = instrument(1, 2, "X");
  description.firmware.reply_length = std::nullopt;
  mock_usb::Device& device = bus.add(description);
  // Opens the driver without the exported calls, because only here can the time limits be chosen;
  // 50 ms keeps the test short.
  auto driver = usb::open_device(usb::EzusbIndex{0}, {50, 50});
  ASSERT_NE(driver, nullptr);
  std::uint8_t packet[64] = {device_link::status_query_code};
  ASSERT_EQ(driver->bulk_write(1, packet), 64u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver->bulk_read(2, packet), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // Nothing is left behind: the next query is answered.
  device.set_reply_length(64);
  ASSERT_EQ(driver->bulk_write(1, packet), 64u);
  EXPECT_EQ(driver->bulk_read(2, packet), 64u);
  EXPECT_EQ(packet[0], 1);
}

TEST_F(UsbDriverTest, DefaultTimeLimitIsOneSecond) {
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  // Silenced only after the open, so that the time measured below is that of the status query
  // alone.
  device.set_reply_length(std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_IsBusy(port.handle()), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(UsbDriverTest, OpenFailsWhileAnotherHandleHoldsTheDevice) {
  bus.add(instrument(1, 2, "X"));
  Port first("Ezusb-0");
  ASSERT_NE(first.handle(), 0);
  // Another form of name for the same device: the refusal comes from the device being held, not
  // from the name.
  Port second("usb:1:2");
  EXPECT_EQ(second.handle(), 0);
}

struct UnplugCase {
  const Model* model;
  // Counted from 1. In the full upload the marker is 1, the first chunk 2, its status query 3 and
  // 4, and the second chunk 5; in the compact one the second chunk is 3.
  std::uint32_t cut_off;  // the bulk transfer under way at the unplug, from the marker on
  std::int32_t result;
  // Only what got through is taken off. One 512-byte packet holds 256 samples of the full form or
  // 512 of the compact one, which leaves 744 or 488.
  std::int32_t left;                        // NbreData afterwards, of 1000
  std::vector<std::string> reached_device;  // before the unplug
};

void PrintTo(const UnplugCase& c, std::ostream* out) { *out << c.model->name; }

class UnplugDuringAnUpload : public UsbDriverTest,
                             public ::testing::WithParamInterface<UnplugCase> {};

// The full upload ends at the handshake's time limit with the chunk unacknowledged;
// the compact one at the chunk that moved nothing. Neither sends its start.
TEST_P(UnplugDuringAnUpload, EndsItAndFailsEveryLaterRequest) {
  const UnplugCase& c = GetParam();
  mock_usb::Device& device = bus.add(instrument(1, 2, "X"));
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  const std::size_t opened = device.transfers().size();
  auto record = waveform(*c.model, 1000);

  // Armed after the open, so that the count begins with the upload's own marker.
  device.unplug_during_bulk_transfer(c.cut_off);
  const auto called = std::chrono::steady_clock::now();
  EXPECT_EQ(c.model->upload(port.link_handle(), 1, record.get()), c.result);
  EXPECT_LT(std::chrono::steady_clock::now() - called, 5s);
  EXPECT_EQ(record->NbreData, c.left);
  EXPECT_EQ(transcript(since(device.transfers(), opened)), c.reached_device);
  // The opening marker arrived and no start command did, so the firmware is left in the middle of
  // an upload.
  EXPECT_TRUE(device.firmware().uploading());
  EXPECT_FALSE(device.firmware().playback().playing);
  bus.remove(device);

  const platform::Handle handle = port.link_handle();
  std::vector<std::uint8_t> vendor(ezusb::vendor_request_size);
  ezusb::encode({0xA0, 0xE600, 0, 1, 0, 1}, vendor.data());
  // The handle is still open, and each kind of request must report 0 bytes. That includes the pipe
  // table and the device descriptor, which the open had read: neither is answered from a copy.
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

// 1000 samples at 512 bytes a packet: the unplug cuts off the second data chunk.
INSTANTIATE_TEST_SUITE_P(
    Models, UnplugDuringAnUpload,
    ::testing::Values(
        UnplugCase{&full,
                   5,
                   device_link::upload_interrupted,
                   1000 - 256,
                   {marker, "data 512", status_query[0], status_query[1]}},
        UnplugCase{&compact, 3, device_link::upload_interrupted, 1000 - 512, {marker, "data 512"}}),
    [](const auto& tested) { return std::string(tested.param.model->name); });

TEST_F(UsbDriverTest, UnplugTakesTheDeviceOffTheBus) {
  mock_usb::Device& first = bus.add(instrument(1, 2, "A"));
  bus.add(instrument(1, 3, "B"));
  Port port("Ezusb-0");
  ASSERT_EQ(version_of(port.handle()), "A");
  bus.remove(first);

  // The old port stays tied to the device that has gone. Its calls fail, and do not pass to B,
  // which has taken over the number 0.
  EXPECT_EQ(_IsBusy(port.handle()), 0);
  EXPECT_EQ(version_of(port.handle()), "");
  EXPECT_EQ(Port("usb:1:2").handle(), 0);
  Port next("Ezusb-0");
  EXPECT_EQ(version_of(next.handle()), "B") << "the first device is no longer listed";
}

TEST_F(UsbDriverTest, UnplugEndsATransferUnderWay) {
  DeviceDescription description = instrument(1, 2, "X");
  description.firmware.reply_length = std::nullopt;
  mock_usb::Device& device = bus.add(description);
  // The limit is far longer than the test should take, so a read that returns early was ended by
  // the unplug and not by the timeout.
  auto driver = usb::open_device(usb::EzusbIndex{0}, {5000, 5000});
  ASSERT_NE(driver, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // Starts at 1, so that the 0 expected below must come from the read.
  std::uint32_t count = 1;
  std::thread reader([&] {
    std::uint8_t reply[64];
    count = driver->bulk_read(2, reply);
  });
  while (device.transfers_under_way() == 0) std::this_thread::yield();
  // Done only once the read is under way; removed earlier, the device would make the read fail at
  // its start and nothing would be interrupted.
  bus.remove(device);
  // The thread writes `count` through a reference, so it must have ended before the value is read.
  reader.join();
  EXPECT_EQ(count, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  std::uint8_t packet[64] = {device_link::status_query_code};
  EXPECT_EQ(driver->bulk_write(1, packet), 0u);
}

}  // namespace

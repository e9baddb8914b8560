// The libusb driver and ondactl against a real kernel: Debian's, booted under
// QEMU, enumerating ondaro-gadget on dummy_hcd. Each suite is one check that
// the guest runs and reports to a ctest entry of its own (guest.SUITE).
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot_call.h"
#include "capture_session.h"
#include "guest_support.h"
#include "hex_reader.h"
#include "link_state.h"
#include "ondaro.h"
#include "simulated_port.h"
#include "support.h"
#include "upload_models.h"
#include "usb_device.h"
#include "usb_port.h"
#include "waveform_upload.h"

namespace {

using guest::Attached;
using guest::Gadget;
using guest::KernelLog;
using upload_testing::Model;
using usb_test::Port;
using usb_test::version_of;
using namespace std::chrono_literals;

const std::string blink = ONDARO_SOURCE_DIR "/examples/blink.hex";
// The usbmon header: its transfer type and endpoint bytes.
inline constexpr std::size_t usbmon_transfer_type = 9;
inline constexpr std::size_t usbmon_endpoint = 10;
inline constexpr std::uint8_t usbmon_bulk = 3;
inline constexpr std::size_t usbmon_header_size = 64;
const std::vector<std::string> firmware_in_eeprom{"--firmware-in-eeprom"};
inline constexpr char loader_name[] = "usb:04b4:8613";
inline constexpr char default_version[] = "OndaSim FX2 1.0";

std::string ondactl(const std::string& arguments) {
  return guest::run(std::string(ONDACTL) + " " + arguments).text;
}

std::string bus_address(const Attached& device) {
  return "usb:1:" + std::to_string(device.address);
}

// The segments of a HEX file below the download's RAM limit, and its image.
struct Image {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(device_link::image_size);
  std::vector<device_link::SEGMENT_HEX> segments;
};

Image read_image(const std::string& path) {
  Image image;
  static device_link::SEGMENTS_HEX table;
  table.pImage = image.bytes.data();
  table.NbreSegments = 0;
  std::FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return image;
  EXPECT_GT(device_link::LoadHexFileGen(file, &table), 0);
  std::fclose(file);
  for (std::int32_t i = 0; i < table.NbreSegments; ++i) {
    if (table.Segment[i].Address < 0x2000) image.segments.push_back(table.Segment[i]);
  }
  return image;
}

// RAM read back through the bus with the loader request (0xA0, device to host),
// which the chip answers by itself.
std::vector<std::uint8_t> read_ram(std::uint16_t address, std::uint16_t length) {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return {};
  std::vector<std::uint8_t> bytes(length);
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x04B4, 0x8613);
  int read = -1;
  if (handle != nullptr) {
    read = libusb_control_transfer(handle, 0xC0, 0xA0, address, 0, bytes.data(), length, 1000);
    libusb_close(handle);
  }
  libusb_exit(context);
  bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
  return bytes;
}

// The endpoint of a pipe as the simulated instrument numbers it, for an
// endpoint of the device opened last (its pipe table); others stay.
std::uint8_t simulated_endpoint(std::uint8_t endpoint) {
  for (std::uint32_t pipe = 0; pipe < std::size(sim::pipe_endpoints); ++pipe) {
    if (ezusb::endpoint_address(device_link::usbII.data(), pipe) == endpoint) {
      return sim::pipe_endpoints[pipe];
    }
  }
  return endpoint;
}

// A captured record (its usbmon header and data) with the endpoints of the
// device opened last numbered as the simulated instrument's: in the header of
// a bulk transfer, and in the endpoint descriptors that a control transfer
// carries.
void number_as_simulated(std::vector<std::uint8_t>& record) {
  if (record[usbmon_transfer_type] == usbmon_bulk) {
    record[usbmon_endpoint] = simulated_endpoint(record[usbmon_endpoint]);
    return;
  }
  for (std::size_t at = usbmon_header_size; at + 2 < record.size() && record[at] >= 2;
       at += record[at]) {
    if (record[at + 1] == LIBUSB_DT_ENDPOINT && record[at] >= 3) {
      record[at + 2] = simulated_endpoint(record[at + 2]);
    }
  }
}

// --- ondactl list, before and after a firmware load ---------------------------

TEST(ListBeforeAndAfterLoad, ShowsTheFx2ThenTheInstrumentAtItsNewAddress) {
  Gadget gadget({});
  const auto loader = guest::wait_for_loader();
  ASSERT_TRUE(loader && loader->endpoints == 0);
  const std::string before = ondactl("list");
  EXPECT_NE(before.find("usb:04b4:8613:0  " + bus_address(*loader)), std::string::npos) << before;
  EXPECT_NE(before.find("waiting for firmware"), std::string::npos) << before;
  EXPECT_EQ(before.find("Ezusb-0"), std::string::npos) << before;

  const guest::Output boot =
      guest::run(std::string(ONDACTL) + " --device " + loader_name + " boot " + blink);
  EXPECT_EQ(boot.status, 0) << boot.text;
  const auto instrument = guest::wait_for_instrument();
  ASSERT_TRUE(instrument && instrument->endpoints == 3);
  const std::string after = ondactl("list");
  EXPECT_NE(after.find("Ezusb-0  usb:04b4:8613:0  " + bus_address(*instrument)), std::string::npos)
      << after;
  EXPECT_NE(after.find("3 bulk pipes"), std::string::npos) << after;
  EXPECT_NE(instrument->address, loader->address);
}

// --- usbtest, which the kernel binds to 04b4:8613 -------------------------------

struct Stage {
  const char* what;
  std::vector<std::string> arguments;
  const char* name;
  int endpoints;
};

void PrintTo(const Stage& stage, std::ostream* out) { *out << stage.what; }

class UsbtestGivesWayWhileOpen : public ::testing::TestWithParam<Stage> {};

TEST_P(UsbtestGivesWayWhileOpen, DetachedAtOpenAndBoundAgainAtClose) {
  const Stage& stage = GetParam();
  Gadget gadget(stage.arguments);
  auto ready = guest::wait_for_device([&](const Attached& seen) {
    return seen.endpoints == stage.endpoints && !seen.driver.empty();
  });
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->driver, "usbtest");
  KernelLog log;
  {
    Port port(stage.name);
    ASSERT_NE(port.handle(), 0);
    EXPECT_EQ(guest::attached()->driver, "usbfs") << "the port's claim, usbtest detached";
    if (stage.endpoints == 3) {
      EXPECT_EQ(version_of(port.handle()), default_version);
    }
  }
  const auto closed =
      guest::wait_for_device([](const Attached& seen) { return !seen.driver.empty(); }, 5s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->driver, "usbtest");
  EXPECT_TRUE(log.contains("usbtest 1-1:1.0: FX2 device")) << "no new bind in the kernel's log";
}

INSTANTIATE_TEST_SUITE_P(Stages, UsbtestGivesWayWhileOpen,
                         ::testing::Values(Stage{"Loader", {}, loader_name, 0},
                                           Stage{"Instrument", firmware_in_eeprom, "Ezusb-0", 3}),
                         [](const auto& tested) { return std::string(tested.param.what); });

// --- The firmware load and the re-enumeration --------------------------------

TEST(FirmwareLoadReenumerates, RamHoldsTheImageThenEzusb0OpensAtTheNewAddress) {
  Gadget gadget({});
  const auto loader = guest::wait_for_loader();
  ASSERT_TRUE(loader);
  KernelLog log;
  EXPECT_EQ(call_send_boot(BootFlavour::visual_basic, loader_name, blink), 0);
  ASSERT_TRUE(gadget.wait_for("released"));

  const Image image = read_image(blink);
  ASSERT_FALSE(image.segments.empty());
  const std::vector<std::uint8_t> ram = gadget.file("ram.bin");
  ASSERT_EQ(ram.size(), device_link::image_size);
  const auto instrument = guest::wait_for_instrument();
  ASSERT_TRUE(instrument);
  for (const device_link::SEGMENT_HEX& segment : image.segments) {
    SCOPED_TRACE(segment.Address);
    const auto first = image.bytes.begin() + segment.Address;
    const std::vector<std::uint8_t> expected(first, first + segment.Length);
    EXPECT_EQ(std::vector<std::uint8_t>(ram.begin() + segment.Address,
                                        ram.begin() + segment.Address + segment.Length),
              expected);
    EXPECT_EQ(read_ram(static_cast<std::uint16_t>(segment.Address),
                       static_cast<std::uint16_t>(segment.Length)),
              expected);
  }

  EXPECT_NE(instrument->address, loader->address);
  EXPECT_TRUE(log.contains("USB disconnect, device number " + std::to_string(loader->address)));
  EXPECT_TRUE(log.contains("USB device number " + std::to_string(instrument->address)));
  {
    Port port("Ezusb-0");
    ASSERT_NE(port.handle(), 0);
    EXPECT_EQ(version_of(port.handle()), default_version);
  }
  Port by_address(bus_address(*instrument));
  EXPECT_EQ(version_of(by_address.handle()), default_version);
}

// --- Both uploads at both speeds ---------------------------------------------

struct UploadCase {
  const char* name;
  const Model* model;
  std::string settings;  // of the gadget and of the simulated instrument
  std::int32_t count;
  std::int32_t packet_size;
  int bus_speed;  // Mb/s, as sysfs says
  bool busy;      // the status reads 0 for a while after each chunk
};

void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

// The status queries that the gadget had taken when an upload ended, from its event.
std::uint64_t status_queries_at_upload_end(const Gadget& gadget) {
  for (const std::string& line : gadget.events()) {
    std::uint64_t bytes = 0, queries = 0;
    if (std::sscanf(line.c_str(), "waveform %" SCNu64 " after %" SCNu64 " status queries", &bytes,
                    &queries) == 2) {
      return queries;
    }
  }
  return 0;
}

class UploadsReachTheGadget : public ::testing::TestWithParam<UploadCase> {};

// The bytes that the gadget gathered are those the simulated instrument gathers
// from the same upload, after as many status queries (more, while it is busy).
TEST_P(UploadsReachTheGadget, SameBytesAsTheSimulatedInstrument) {
  const UploadCase& c = GetParam();
  Gadget gadget({c.settings, "--firmware-in-eeprom"});
  const auto ready = guest::wait_for_instrument();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->speed, c.bus_speed);
  auto record = upload_testing::waveform(*c.model, c.count);
  const auto expected = upload_testing::stored_bytes(*c.model, *record, c.count);
  {
    device_link::LNG_BUFFER = 0;
    Port port("Ezusb-0");
    ASSERT_NE(port.handle(), 0);
    EXPECT_EQ(c.model->upload(port.link_handle(), 1, record.get()), device_link::upload_started);
    EXPECT_EQ(device_link::LNG_BUFFER, c.packet_size);
  }
  ASSERT_TRUE(gadget.wait_for("waveform"));
  EXPECT_EQ(gadget.file("waveform.bin"), expected);

  waveform_testing::SimulatedPort simulated(c.settings);
  ASSERT_TRUE(simulated.is_open());
  auto again = upload_testing::waveform(*c.model, c.count);
  EXPECT_EQ(c.model->upload(simulated.handle(), 1, again.get()), device_link::upload_started);
  const sim::Firmware& model = simulated.instrument().firmware();
  EXPECT_EQ(model.waveform(), gadget.file("waveform.bin"));
  const std::uint64_t chunks = (expected.size() + c.packet_size - 1) / c.packet_size;
  const std::uint64_t queries = status_queries_at_upload_end(gadget);
  if (!c.model->handshake) {
    EXPECT_EQ(queries, 0u);
  } else if (c.busy) {
    EXPECT_GT(queries, chunks) << "no status query found it busy";
  } else {
    EXPECT_EQ(queries, model.status_queries());
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndSpeeds, UploadsReachTheGadget,
    ::testing::Values(
        UploadCase{"FullAtHighSpeed", &upload_testing::full, "speed=high", 1000, 512, 480, false},
        UploadCase{"FullAtFullSpeed", &upload_testing::full, "speed=full", 300, 64, 12, false},
        UploadCase{"FullWhileBusy", &upload_testing::full, "speed=high,busy=20", 1000, 512, 480,
                   true},
        UploadCase{"CompactAtHighSpeed", &upload_testing::compact, "speed=high", 1500, 512, 480,
                   false},
        UploadCase{"CompactAtFullSpeed", &upload_testing::compact, "speed=full", 300, 64, 12,
                   false}),
    [](const auto& tested) { return std::string(tested.param.name); });

// --- Queries and raw transfers -----------------------------------------------

TEST(QueriesAndRawTransfers, AnswerAsTheSimulatedInstrumentDoes) {
  Gadget gadget({"speed=full,status=7,version=Gadget 2.5", "--firmware-in-eeprom"});
  ASSERT_TRUE(guest::wait_for_instrument());
  device_link::LNG_BUFFER = 0;
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  EXPECT_EQ(DefineUSB(port.handle()), 64);
  EXPECT_EQ(_IsBusy(port.handle()), 7);
  EXPECT_EQ(version_of(port.handle()), "Gadget 2.5");

  std::uint8_t upload_marker = device_link::upload_marker_code;
  ASSERT_EQ(SendPipe(port.handle(), &upload_marker, 1, device_link::EpCommande), 1);
  std::vector<std::uint8_t> block(4 + 1000);
  test::set_block_count(block.data(), 1000);
  for (std::size_t i = 0; i < 1000; ++i) block[4 + i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(SendUSBDataX(port.handle(), block.data(), device_link::EpGenerateur), 1);
  ASSERT_EQ(SendPipe(port.handle(), &upload_marker, 1, device_link::EpCommande), 1);
  ASSERT_TRUE(gadget.wait_for("waveform"));
  EXPECT_EQ(gadget.file("waveform.bin"), std::vector<std::uint8_t>(block.begin() + 4, block.end()));

  EXPECT_EQ(usb_test::version_by_raw_transfers(port.handle()), "Gadget 2.5");
}

// --- A stall ------------------------------------------------------------------

// The gadget halts the command and reply endpoints once the host has configured
// it: the stalled transfer moves nothing, the driver clears the halt, and the
// next transfer on each goes through.
TEST(StallIsClearedByTheDriver, TheStalledTransferMovesNothingTheNextOneGoesThrough) {
  Gadget gadget({"--firmware-in-eeprom", "--stall", "1", "--stall", "2"});
  ASSERT_TRUE(guest::wait_for_instrument());
  const std::string kernel = capture_testing::capture_path("stall");
  guest::UsbmonCapture usbmon(kernel);
  ASSERT_TRUE(usbmon.started());
  auto driver = usb::open_device(usb::EzusbIndex{0});
  ASSERT_NE(driver, nullptr);
  ASSERT_TRUE(gadget.wait_for("halted pipe 1"));
  ASSERT_TRUE(gadget.wait_for("halted pipe 2"));
  std::uint8_t query[64] = {device_link::status_query_code};
  std::uint8_t reply[64] = {};
  EXPECT_EQ(driver->bulk_write(device_link::EpCommande, query), 0u);
  EXPECT_EQ(driver->bulk_read(device_link::EpReponse, reply), 0u);
  EXPECT_EQ(driver->bulk_write(device_link::EpCommande, query), 64u);
  EXPECT_EQ(driver->bulk_read(device_link::EpReponse, reply), 64u);
  EXPECT_EQ(reply[0], 1);
  usbmon.stop();

  // The kernel's view: a transfer on each endpoint completed with -EPIPE, and
  // the halt was cleared (CLEAR_FEATURE ENDPOINT_HALT of that endpoint).
  const guest::Output kernel_view = guest::run(
      "tshark -n -r " + kernel +
      " -Y 'usb.urb_status == -32 || usb.setup.bRequest == 1' -T fields -E separator=,"
      " -e usb.endpoint_address -e usb.urb_status -e usb.setup.bRequest -e usb.setup.wEndpoint");
  ASSERT_EQ(kernel_view.status, 0) << kernel_view.text;
  std::set<int> stalled;
  std::set<int> cleared;
  std::istringstream lines(kernel_view.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string endpoint, status, request, index;
    std::getline(fields, endpoint, ',');
    std::getline(fields, status, ',');
    std::getline(fields, request, ',');
    std::getline(fields, index, ',');
    if (status == "-32")
      stalled.insert(static_cast<int>(std::strtol(endpoint.c_str(), nullptr, 0)));
    if (request == "1") cleared.insert(static_cast<int>(std::strtol(index.c_str(), nullptr, 0)));
  }
  for (const std::uint32_t pipe : {device_link::EpCommande, device_link::EpReponse}) {
    const int endpoint = driver->endpoint_of(pipe);
    EXPECT_TRUE(stalled.contains(endpoint)) << endpoint << " in\n" << kernel_view.text;
    EXPECT_TRUE(cleared.contains(endpoint)) << endpoint << " in\n" << kernel_view.text;
  }
}

// --- A read that nothing answers ---------------------------------------------

TEST(ReadWithoutAnswerEndsAtOneSecond, TheStatusQueryGivesUpAtTheTimeLimit) {
  Gadget gadget({"reply=none", "--firmware-in-eeprom"});
  ASSERT_TRUE(guest::wait_for_instrument());
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_IsBusy(port.handle()), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 3000ms);
}

// --- Unplugs -----------------------------------------------------------------

class UnplugDuringAnUpload : public ::testing::TestWithParam<const Model*> {};

// The gadget leaves the bus once 2048 sample bytes have come, taking nothing
// more: the upload ends interrupted, every later call on the handle fails, the
// name opens nothing until the device is back at a new address.
TEST_P(UnplugDuringAnUpload, EndsItAndTheNameOpensAgainOnceTheDeviceIsBack) {
  const Model& model = *GetParam();
  Gadget gadget({"--firmware-in-eeprom", "--unplug-after-samples", "2048"});
  const auto before = guest::wait_for_instrument();
  ASSERT_TRUE(before);
  KernelLog log;
  device_link::LNG_BUFFER = 0;
  Port port("Ezusb-0");
  ASSERT_NE(port.handle(), 0);
  auto record = upload_testing::waveform(model, 8000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(model.upload(port.link_handle(), 1, record.get()), device_link::upload_interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_GT(record->NbreData, 0);
  EXPECT_LT(record->NbreData, 8000);
  EXPECT_TRUE(gadget.wait_for("unplug during upload"));
  EXPECT_TRUE(gadget.wait_for("unplugged"));
  EXPECT_TRUE(guest::wait_for_no_device());
  EXPECT_TRUE(log.contains("USB disconnect, device number " + std::to_string(before->address)));

  EXPECT_EQ(DefineUSB(port.handle()), 0);
  EXPECT_EQ(version_of(port.handle()), "");
  EXPECT_EQ(Port("Ezusb-0").handle(), 0);
  EXPECT_EQ(Port(bus_address(*before)).handle(), 0);

  gadget.plug();
  const auto back = guest::wait_for_instrument();
  ASSERT_TRUE(back);
  EXPECT_NE(back->address, before->address);
  Port again("Ezusb-0");
  EXPECT_EQ(version_of(again.handle()), default_version);
}

INSTANTIATE_TEST_SUITE_P(Models, UnplugDuringAnUpload,
                         ::testing::Values(&upload_testing::full, &upload_testing::compact),
                         [](const auto& tested) { return std::string(tested.param->name); });

// The hold goes through, the first segment is cut off: the download fails, the
// FX2 is off the bus, and once back (its RAM as at power-on) it loads again.
TEST(UnplugDuringAFirmwareLoad, FailsItAndTheFx2LoadsAgainOnceBack) {
  Gadget gadget({"--unplug-during-load", "2"});
  const auto before = guest::wait_for_loader();
  ASSERT_TRUE(before);
  KernelLog log;
  EXPECT_EQ(call_send_boot(BootFlavour::visual_basic, loader_name, blink), 1);
  EXPECT_TRUE(gadget.wait_for("unplug during load 0x0000"));
  EXPECT_TRUE(gadget.wait_for("unplugged"));
  EXPECT_TRUE(guest::wait_for_no_device());
  EXPECT_TRUE(log.contains("USB disconnect, device number " + std::to_string(before->address)));
  const auto events = gadget.events();
  EXPECT_EQ(std::ranges::find(events, std::string("released")), events.end());

  EXPECT_EQ(call_send_boot(BootFlavour::visual_basic, loader_name, blink), 1);
  EXPECT_EQ(Port(loader_name).handle(), 0);

  gadget.plug();
  const auto back = guest::wait_for_loader();
  ASSERT_TRUE(back);
  EXPECT_NE(back->address, before->address);
  EXPECT_EQ(call_send_boot(BootFlavour::visual_basic, loader_name, blink), 0);
  ASSERT_TRUE(guest::wait_for_instrument());
  Port port("Ezusb-0");
  EXPECT_EQ(version_of(port.handle()), default_version);
}

// --- A device that misbehaves ------------------------------------------------

// The sample pipe never takes a packet, while the status query answers ready:
// the first chunk's time limit ends the upload, and nothing counts as sent.
TEST(NakOnTheSamplePipe, TheUploadIsInterruptedAtTheFirstChunk) {
  Gadget gadget({"--firmware-in-eeprom", "--nak", "0"});
  ASSERT_TRUE(guest::wait_for_instrument());
  const auto called = std::chrono::steady_clock::now();
  const guest::Output play =
      guest::run(std::string(ONDACTL) + " --device Ezusb-0 play --samples 1000");
  EXPECT_LT(std::chrono::steady_clock::now() - called, 10s);
  EXPECT_EQ(play.status, 1) << play.text;
  EXPECT_NE(play.text.find("upload interrupted: NbreData left at 1000 of 1000"), std::string::npos)
      << play.text;
  const auto events = gadget.events();
  EXPECT_EQ(std::ranges::count_if(
                events, [](const std::string& line) { return line.starts_with("waveform"); }),
            0);
}

// The pipe table lists the reply pipe first, so pipe 2 goes out: a read there
// would send the caller's buffer to the device, and is refused.
TEST(SwappedPipeDirections, NothingMovesAgainstThePipeTable) {
  Gadget gadget({"--firmware-in-eeprom", "--reply-pipe-first"});
  ASSERT_TRUE(guest::wait_for_instrument());
  const guest::Output info = guest::run(std::string(ONDACTL) + " --device Ezusb-0 info");
  EXPECT_EQ(info.status, 1) << info.text;
  EXPECT_NE(info.text.find("the instrument did not answer every query"), std::string::npos)
      << info.text;
  const guest::Output receive =
      guest::run(std::string(ONDACTL) + " --device Ezusb-0 receive --pipe 2");
  EXPECT_EQ(receive.status, 1) << receive.text;
  EXPECT_NE(receive.text.find("gives pipe 2 as OUT: receive takes a pipe the other way"),
            std::string::npos)
      << receive.text;
}

// Replies of the wrong length: an empty one and one longer than asked are no
// answer (a babble is not its first 64 bytes); a short one counts as done.
TEST(RepliesOfTheWrongLength, EmptyAndLongerThanAskedAreNoAnswer) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  } cases[] = {
      {{"--reply-length", "0"}, 1, "the instrument did not answer every query"},
      {{"--reply-length", "255"}, 1, "the instrument did not answer every query"},
      {{"reply=10"}, 0, "version:     OndaSim FX\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::vector<std::string> arguments{"--firmware-in-eeprom"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Gadget gadget(arguments);
    ASSERT_TRUE(guest::wait_for_instrument());
    const guest::Output info = guest::run(std::string(ONDACTL) + " --device Ezusb-0 info");
    EXPECT_EQ(info.status, c.status) << info.text;
    EXPECT_NE(info.text.find(c.says), std::string::npos) << info.text;
    if (c.arguments.back() == "0") {
      // Python's status too, whatever the version query does.
      const guest::Output status =
          guest::run("PYTHONPATH=" ONDARO_BUILD_DIR "/python ONDARO_LIBRARY_PATH=" ONDARO_BUILD_DIR
                     "/full python3 -c \"import ondaro\ntry:\n    ondaro.open('Ezusb-0').status\n"
                     "except ondaro.QueryFailed as e:\n    print('QueryFailed:', e)\"");
      EXPECT_NE(status.text.find("QueryFailed: no answer to the status query"), std::string::npos)
          << status.text;
    }
  }
}

// The device opens and goes away in the middle of the load: ondactl says so,
// not that the device does not open.
TEST(UnplugMidLoadExplained, OndactlSaysThatTheDeviceOpenedAndWentAway) {
  Gadget gadget({"--unplug-during-load", "2"});
  ASSERT_TRUE(guest::wait_for_loader());
  const guest::Output boot =
      guest::run(std::string(ONDACTL) + " --device " + loader_name + " boot " + blink);
  EXPECT_EQ(boot.status, 1) << boot.text;
  EXPECT_NE(boot.text.find("opened before the load: it went away or a request of the load "
                           "failed after it opened"),
            std::string::npos)
      << boot.text;
  EXPECT_EQ(boot.text.find("' does not open"), std::string::npos) << boot.text;
}

// --- Captures ----------------------------------------------------------------

// The same calls on the simulated instrument and through the kernel to the
// gadget: the same records, but for the endpoint numbers that the device
// controller chose, which the capture writes as the pipe table gives them.
TEST(CaptureMatchesTheSimulatedInstrument, SameRecordsThroughTheRealKernel) {
  Gadget gadget({"--firmware-in-eeprom"});
  ASSERT_TRUE(guest::wait_for_instrument());
  const std::string simulated = capture_testing::capture_path("sim");
  const std::string real = capture_testing::capture_path("usb");
  capture_testing::run_session("sim,capture=" + simulated);
  capture_testing::run_session("Ezusb-0,capture=" + real);
  auto records = capture_testing::records_of(real);
  for (auto& record : records) number_as_simulated(record);
  capture_testing::expect_same_records(capture_testing::records_of(simulated), records);

  // The firmware download opens a handle, and so a capture, of its own.
  const std::string simulated_boot = capture_testing::capture_path("simboot");
  const std::string real_boot = capture_testing::capture_path("usbboot");
  ASSERT_EQ(call_send_boot(BootFlavour::c, "sim,capture=" + simulated_boot, blink), 0);
  ASSERT_EQ(call_send_boot(BootFlavour::c, "Ezusb-0,capture=" + real_boot, blink), 0);
  ASSERT_TRUE(gadget.wait_for("released"));
  capture_testing::expect_same_records(simulated_boot, real_boot);
  EXPECT_EQ(capture_testing::records_of(real_boot).size(), 2u * 3) << "hold, segment, release";
}

// --- The kernel's own view: usbmon ----------------------------------------

// What the dissector makes of a capture: for each record that it claims, its
// urb type, transfer and summary, one line each. Anything else that tshark
// says (a Lua error) fails the check.
std::vector<std::string> dissected(const std::string& capture) {
  std::string options;
  const char* const prefs[] = {"data_endpoint", "command_endpoint", "reply_endpoint"};
  for (std::uint32_t pipe = 0; pipe < std::size(prefs); ++pipe) {
    options += std::string(" -o ondaro.") + prefs[pipe] + ":" +
               std::to_string(ezusb::endpoint_address(device_link::usbII.data(), pipe));
  }
  const guest::Output output =
      guest::run(ONDARO_SOURCE_DIR "/tests/kernel/tshark-alone -n -X lua_script:" ONDARO_SOURCE_DIR
                                   "/wireshark/ondaro.lua" +
                 options + " -r " + capture +
                 " -T fields -e usb.urb_type -e ondaro.transfer -e ondaro.summary");
  EXPECT_EQ(output.status, 0) << output.text;
  std::vector<std::string> lines;
  std::istringstream in(output.text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Running as user")) continue;
    const bool record = line.starts_with("'S'\t") || line.starts_with("'C'\t");
    EXPECT_TRUE(record) << "tshark said: " << line;
    if (record && line.size() > 4 && line[4] != '\t') lines.push_back(line);
  }
  return lines;
}

// usbmon's records of a session, taken by dumpcap on the gadget's bus, decode
// as the library's capture of the same session does.
TEST(UsbmonViewDissected, TheKernelsRecordsDecodeAsTheLibrarysCapture) {
  Gadget gadget({"--firmware-in-eeprom"});
  const auto ready = guest::wait_for_instrument();
  ASSERT_TRUE(ready);
  const std::string kernel = capture_testing::capture_path("usbmon");
  const std::string library = capture_testing::capture_path("library");
  guest::UsbmonCapture usbmon(kernel);
  ASSERT_TRUE(usbmon.started()) << guest::run("cat " + kernel + ".log").text;
  capture_testing::run_session("Ezusb-0,capture=" + library);
  usbmon.stop();
  const auto from_the_library = dissected(library);
  const auto from_the_kernel = dissected(kernel);
  // The session's 28 transfers on its pipes, each submitted and completed; the
  // dissector leaves the open's descriptor reads to the enumeration.
  const auto lines = [](const std::vector<std::string>& records) {
    std::string text;
    for (const std::string& record : records) text += record + '\n';
    return text;
  };
  EXPECT_EQ(from_the_library.size(), 2u * 28) << lines(from_the_library);
  EXPECT_EQ(from_the_kernel, from_the_library) << lines(from_the_kernel);
}

// A copy of the dissector in the global plugin folder, as its Debian package
// puts it there: the check still decodes with the tree's copy alone.
TEST(UsbmonViewDissected, AnInstalledCopyOfTheDissectorStaysOut) {
  const guest::Output folders = guest::run("tshark -G folders");
  const auto at = folders.text.find("Global Lua Plugins:");
  ASSERT_NE(at, std::string::npos) << folders.text;
  const auto start = folders.text.find('/', at);
  const std::string plugins = folders.text.substr(start, folders.text.find('\n', at) - start);
  ASSERT_EQ(guest::run("mount -t tmpfs tmpfs " + plugins +
                       " && cp " ONDARO_SOURCE_DIR "/wireshark/ondaro.lua " + plugins + "/")
                .status,
            0);
  const std::string capture = capture_testing::capture_path("installed");
  capture_testing::run_session("sim,capture=" + capture);
  EXPECT_EQ(dissected(capture).size(), 2u * 28);
  EXPECT_EQ(guest::run("umount " + plugins).status, 0);
}

}  // namespace

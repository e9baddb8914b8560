/*
 * Runs the boot download, in its Visual Basic and C flavours, against simulated instruments and
 * checks the returned number together with the requests the instrument recorded. A test picks a
 * device name, writes a temporary HEX file and makes the call, then finds the instrument by that
 * same name to read its request log and memory. Failing inputs come from one table that serves
 * both flavours; successful loads are compared with step lists, and their pauses are checked from
 * below only, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boot_call.h"
#include "firmware_steps.h"
#include "hex_text.h"
#include "link_state.h"
#include "ondaro.h"
#include "port.h"
#include "registry.h"
#include "sim_names.h"
#include "temp_file.h"

namespace {

using namespace firmware_testing;
using hex_text::contiguous_records;
using hex_text::data_record;
using hex_text::end_of_file;
using hex_text::pattern_bytes;
using namespace std::chrono_literals;
using Clock = sim::Firmware::Clock;

const char* flavour_name(BootFlavour flavour) {
  return flavour == BootFlavour::visual_basic ? "VisualBasic" : "C";
}

// The tick counter counts whole milliseconds, so a wait may end up to one
// millisecond early on the steady clock.
constexpr Clock::duration waited(std::chrono::milliseconds ms) { return ms - 1ms; }

// Copies the bytes out, so the result compares directly with an expected vector. Nothing checks
// the range: the caller keeps address + count inside the instrument's memory.
std::vector<std::uint8_t> memory(sim::Instrument& instrument, std::uint32_t address,
                                 std::size_t count) {
  const auto& bytes = instrument.firmware().memory();
  return {bytes.begin() + address, bytes.begin() + address + count};
}

// Calls that end before anything reaches the instrument.
struct FailureCase {
  const char* name;
  BootFlavour flavour;
  bool device_opens;
  std::optional<std::string> file;  // none: the path names no file
  // A pointer to member, so one row fits both flavours: the test applies it to
  // boot_failures(flavour), and file_refused, for instance, then reads 3 for Visual Basic and 252
  // for C.
  std::int32_t BootFailures::*result;
};

// Builds 16 cases, 8 per flavour. Texts and names are paired by index, so an entry added to one
// array needs its partner at the same place in the other.
std::vector<FailureCase> failure_cases() {
  // The last text puts 16 bytes at 0xFFF8, which would end at 0x10008, 8 bytes past the 64 KiB
  // image.
  const std::string refused[] = {
      "", hex_text::data_record(0, {1, 2}), "# loader\n" + std::string(end_of_file),
      data_record(0, {1}) + "\n" + end_of_file, contiguous_records(0xFFF8, 16, 16) + end_of_file};
  const char* refused_names[] = {"EmptyFile", "NoEndOfFileRecord", "CommentLine", "BlankLine",
                                 "RecordBeyondTheImage"};
  std::vector<FailureCase> cases;
  for (const BootFlavour flavour : {BootFlavour::visual_basic, BootFlavour::c}) {
    // Device and file are both bad here, and the number expected is the device's: it is reported
    // ahead of the file's.
    cases.push_back({"DeviceDoesNotOpenAndFileIsMissing", flavour, false, std::nullopt,
                     &BootFailures::device_not_opened});
    cases.push_back({"DeviceDoesNotOpen", flavour, false, std::string(end_of_file),
                     &BootFailures::device_not_opened});
    cases.push_back({"FileIsMissing", flavour, true, std::nullopt, &BootFailures::file_not_opened});
    for (std::size_t i = 0; i < std::size(refused); ++i) {
      cases.push_back({refused_names[i], flavour, true, refused[i], &BootFailures::file_refused});
    }
  }
  return cases;
}

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name << " " << flavour_name(c.flavour);
}

class SendBootFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SendBootFailure, SendsNothingAndSaysWhy) {
  const FailureCase& c = GetParam();
  const std::string device = c.device_opens ? unique_sim_name("boot") : "nothing";
  std::optional<TempFile> file;
  if (c.file) file.emplace(*c.file);
  const std::string path = file ? file->path() : "/tmp/ondaro-no-such-firmware.hex";
  EXPECT_EQ(call_send_boot(c.flavour, device, path), boot_failures(c.flavour).*c.result);
  // Only a device that opened can have a request log. Its being empty shows that the file is read
  // and accepted before the CPU is held.
  if (c.device_opens) {
    const sim::Instrument* instrument = sim::find_instrument(device);
    ASSERT_NE(instrument, nullptr);
    EXPECT_TRUE(instrument->requests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, SendBootFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& tested) {
                           return std::string(tested.param.name) +
                                  flavour_name(tested.param.flavour);
                         });

TEST(SendBoot, ClosesItsHandleWhateverTheFile) {
  const std::string device = unique_sim_name("boot");
  const TempFile refused(data_record(0, {1, 2}));
  // More calls than there are handles: a handle left open would make the
  // later opens fail.
  for (int i = 0; i < 70; ++i) {
    // The two calls leave by different exits, the missing file and the refused one, and both must
    // give the handle back. Together they open the device 140 times.
    ASSERT_EQ(call_send_boot(BootFlavour::visual_basic, device, "/tmp/ondaro-no-such-file"), 2);
    ASSERT_EQ(call_send_boot(BootFlavour::c, device, refused.path()), 252);
  }
  EXPECT_NE(device_link::open_port(device.c_str()), 0);
}

// Device name and path have the same limit: 21 + 28 characters give the name its 49, and 31
// letters of padding bring the path to 49. At 50, both flavours answer as if the device had not
// opened, even when it is the path that is too long.
TEST(SendBoot, TakesStringsOfFortyNineCharactersWhole) {
  const std::string device = "sim,status=1,version=" + std::string(28, 'n');
  ASSERT_EQ(device.size(), 49u);
  const TempFile refused(data_record(0, {1, 2}), std::string(31, 'p'));
  ASSERT_EQ(refused.path().size(), 49u);
  const TempFile longer(data_record(0, {1, 2}), std::string(32, 'p'));
  for (const BootFlavour flavour : {BootFlavour::visual_basic, BootFlavour::c}) {
    // The file was found and read, so the path reached the load whole.
    EXPECT_EQ(call_send_boot(flavour, device, refused.path()), boot_failures(flavour).file_refused);
    EXPECT_EQ(call_send_boot(flavour, device, longer.path()),
              boot_failures(flavour).device_not_opened);
    EXPECT_EQ(call_send_boot(flavour, device + "n", refused.path()),
              boot_failures(flavour).device_not_opened);
  }
}

TEST(SendBoot, HoldsTheCpuWritesTheSegmentsBelowTheLimitInTableOrderAndReleases) {
  // Another port is open during the load, and the link globals are copied before and after it, so
  // a load that changed them would show.
  const std::string other = unique_sim_name("boot");
  ASSERT_NE(device_link::open_port((other + ",speed=full").c_str()), 0);
  const auto link_before =
      std::make_tuple(device_link::usbII, device_link::usbDD, device_link::LNG_BUFFER,
                      device_link::btc, device_link::ldatalenUSB);
  const std::string device = unique_sim_name("boot");
  const TempFile file(mixed_firmware());

  const auto start = Clock::now();
  ASSERT_EQ(call_send_boot(BootFlavour::visual_basic, device, file.path()), 0);

  sim::Instrument& instrument = *sim::find_instrument(device);
  EXPECT_EQ(steps(instrument), mixed_firmware_steps());
  EXPECT_EQ(memory(instrument, 0x0000, 32), mixed_firmware_steps()[1].data);
  // These 512 bytes run to 0x20FF, while data that starts at 0x2000 is left out by the load: the
  // limit applies to where a segment starts, and a segment is written whole.
  EXPECT_EQ(memory(instrument, 0x1F00, 512), pattern_bytes(0x1F00, 512));
  EXPECT_EQ(memory(instrument, 0x3000, 16), std::vector<std::uint8_t>(16));
  EXPECT_FALSE(instrument.firmware().cpu_held());

  const auto& requests = instrument.requests();
  // Hold, four segments, release. As an assertion it also stops the test before the indexes below
  // could run past the log.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_GE(requests[0].time - start, waited(500ms));
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_GE(requests[i].time - requests[i - 1].time, waited(10ms)) << "after segment " << i - 1;
  }
  // Two separate waits lie here, the 10 ms after the last segment and the 500 ms before the
  // release. Each may lose up to a millisecond, so the bound is 9 + 499 = 508 ms.
  EXPECT_GE(requests[5].time - requests[4].time, waited(10ms) + waited(500ms));

  const auto link_after =
      std::make_tuple(device_link::usbII, device_link::usbDD, device_link::LNG_BUFFER,
                      device_link::btc, device_link::ldatalenUSB);
  EXPECT_TRUE(link_before == link_after) << "the load keeps away from the port's link state";
}

class SendBootWithNothingBelowTheLimit : public ::testing::TestWithParam<const char*> {};

TEST_P(SendBootWithNothingBelowTheLimit, StillHoldsAndReleasesTheCpu) {
  const std::string text = std::string(GetParam()) == "HighData"
                               ? contiguous_records(0x2000, 16, 64) + end_of_file
                               : std::string(end_of_file);
  const std::string device = unique_sim_name("boot");
  const TempFile file(text);
  const auto start = Clock::now();
  ASSERT_EQ(call_send_boot(BootFlavour::c, device, file.path()), 0);
  const auto finish = Clock::now();

  const sim::Instrument& instrument = *sim::find_instrument(device);
  EXPECT_EQ(steps(instrument), (std::vector<Step>{hold(), release()}));
  EXPECT_GE(instrument.requests()[1].time - instrument.requests()[0].time, waited(500ms));
  // One 500 ms wait precedes the hold and another the release, so even a load without segments
  // takes at least 998 ms.
  EXPECT_GE(finish - start, waited(500ms) + waited(500ms));
}

INSTANTIATE_TEST_SUITE_P(Files, SendBootWithNothingBelowTheLimit,
                         ::testing::Values("HighData", "EndOfFileRecordAlone"));

TEST(SendBoot, SendsTheSameRequestsForTheSameFileTwice) {
  const std::string device = unique_sim_name("boot");
  const TempFile file(mixed_firmware());
  ASSERT_EQ(call_send_boot(BootFlavour::visual_basic, device, file.path()), 0);
  sim::Instrument& instrument = *sim::find_instrument(device);
  const std::vector<Step> first = steps(instrument);
  // The second call reaches the same instrument by name and adds to the same log, so the first
  // load's requests have to go before the comparison.
  instrument.clear_requests();
  ASSERT_EQ(call_send_boot(BootFlavour::visual_basic, device, file.path()), 0);
  EXPECT_EQ(steps(instrument), first);
}

// Both loads write 64 bytes to 0x0100, so a buffer shared between them would show up as one
// image's bytes in the other device.
TEST(SendBoot, TwoLoadsAtOnceEachWriteTheirOwnImageWhileAPortAnswers) {
  // Two images that differ in every byte they store.
  const std::string first_device = unique_sim_name("boot");
  const std::string second_device = unique_sim_name("boot");
  const TempFile first_file(data_record(0x0100, pattern_bytes(0x0100, 64)) + end_of_file);
  const TempFile second_file(data_record(0x0100, pattern_bytes(0x0180, 64)) + end_of_file);
  const std::string port_device = unique_sim_name("boot", ",status=99");
  const std::int32_t port = device_link::open_port(port_device.c_str());
  ASSERT_NE(port, 0);

  std::atomic<int> loading{2};
  std::atomic<int> answered_during_loads{0};
  std::atomic<int> wrong_answers{0};
  std::thread queries([&] {
    while (loading.load() > 0) {
      if (_IsBusy(port) == 99) {
        ++answered_during_loads;
      } else {
        ++wrong_answers;
      }
    }
  });
  std::int32_t first_result = -1;
  std::int32_t second_result = -1;
  std::thread first([&] {
    first_result = call_send_boot(BootFlavour::visual_basic, first_device, first_file.path());
    --loading;
  });
  std::thread second([&] {
    second_result = call_send_boot(BootFlavour::c, second_device, second_file.path());
    --loading;
  });
  first.join();
  second.join();
  queries.join();

  EXPECT_EQ(first_result, 0);
  EXPECT_EQ(second_result, 0);
  EXPECT_EQ(memory(*sim::find_instrument(first_device), 0x0100, 64), pattern_bytes(0x0100, 64));
  EXPECT_EQ(memory(*sim::find_instrument(second_device), 0x0100, 64), pattern_bytes(0x0180, 64));
  EXPECT_EQ(wrong_answers.load(), 0);
  EXPECT_GT(answered_during_loads.load(), 0) << "a load holds up no other port";
  // open_port gave a slot number, which _IsBusy takes as it is, while SetPortCloseGen wants the
  // handle behind it.
  device_link::SetPortCloseGen(device_link::handle_from_slot(port));
}

}  // namespace

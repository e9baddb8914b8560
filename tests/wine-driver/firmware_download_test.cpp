// The firmware download of each DLL through the relay driver: the CPU held,
// the segments below 0x2000 written in table order, the CPU released; and the
// calls that send nothing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "boot_failures.h"
#include "dll_test.h"
#include "firmware_steps.h"
#include "hex_text.h"

namespace {

using namespace firmware_testing;
using namespace std::chrono_literals;

// A firmware file in the current folder under a short relative name (the
// download takes paths of at most 49 characters), removed when the test ends.
class FirmwareFile {
 public:
  explicit FirmwareFile(const std::string& text) {
    static int counter = 0;
    path_ = "firmware-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) +
            ".hex";
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~FirmwareFile() { std::remove(path_.c_str()); }
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class FirmwareDownload : public wine_test::BothDlls {
 protected:
  // SendBOOT or _SendBOOT, each with its own kind of strings.
  std::int32_t send_boot(bool c_flavour, const std::string& device, const std::string& path) {
    if (c_flavour) {
      return dll()._SendBOOT(wine_test::wide(device).get(), wine_test::wide(path).get());
    }
    return dll().SendBOOT(wine_test::narrow(device).get(), wine_test::narrow(path).get());
  }
};

// One flavour per DLL: each load takes a second of the protocol's waits.
TEST_P(FirmwareDownload, HoldsTheCpuWritesTheSegmentsBelowTheLimitAndReleases) {
  const bool c_flavour = std::string(GetParam()) == "ondarino.dll";
  sim::Instrument& instrument = plug();
  const FirmwareFile file(mixed_firmware());

  const auto start = sim::Firmware::Clock::now();
  EXPECT_EQ(send_boot(c_flavour, wine_test::device_names[0], file.path()), 0);

  EXPECT_EQ(steps(instrument), mixed_firmware_steps());
  const auto& memory = instrument.firmware().memory();
  EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 0x1F00, memory.begin() + 0x2100),
            hex_text::pattern_bytes(0x1F00, 512));
  EXPECT_EQ(memory[0x3000], 0) << "nothing at or above 0x2000";
  EXPECT_FALSE(instrument.firmware().cpu_held());
  const auto& requests = instrument.requests();
  ASSERT_EQ(requests.size(), 6u);
  // Whole ticks of 1 ms: each wait may end up to 1 ms short on a finer clock.
  EXPECT_GE(requests[0].time - start, 499ms);
  EXPECT_GE(requests[5].time - requests[4].time, 9ms + 499ms);

  EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000)) << "its own handle is closed again";
}

// ondaro_boot takes a UTF-8 path of any length, in a script that no ANSI code
// page holds, which SendBOOT could not name.
TEST_P(FirmwareDownload, OndaroBootLoadsFromAnyUtf8Path) {
  sim::Instrument& instrument = plug();
  const std::wstring folder = L"firmware-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::wstring(60, L'd') + L"-\u2192\u03a9\u6ce2";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring file = folder + L"\\firmware.hex";
  {
    std::FILE* out = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    const std::string text = mixed_firmware();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  char path[1024];
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, path, sizeof path, nullptr, nullptr),
            0);

  EXPECT_EQ(dll().ondaro_boot(wine_test::device_names[0], path), 0);
  EXPECT_EQ(steps(instrument), mixed_firmware_steps());
  EXPECT_EQ(dll().ondaro_boot(wine_test::device_names[0], "\xff\xfe not UTF-8.hex"), 2);
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_P(FirmwareDownload, SendsNothingWhenTheDeviceOrTheFileDoesNotOpen) {
  const FirmwareFile refused(hex_text::data_record(0, {1, 2}));  // no end-of-file record
  for (const bool c_flavour : {false, true}) {
    SCOPED_TRACE(c_flavour ? "_SendBOOT" : "SendBOOT");
    const BootFailures failures =
        boot_failures(c_flavour ? BootFlavour::c : BootFlavour::visual_basic);
    sim::Instrument& instrument = plug();
    EXPECT_EQ(send_boot(c_flavour, "Ezusb-7", refused.path()), failures.device_not_opened);
    EXPECT_EQ(send_boot(c_flavour, wine_test::device_names[0], "no-such-firmware.hex"),
              failures.file_not_opened);
    EXPECT_EQ(send_boot(c_flavour, wine_test::device_names[0], refused.path()),
              failures.file_refused);
    EXPECT_TRUE(instrument.requests().empty());
    EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000));
  }
}

// The handle is overlapped, so the download's requests carry a record of their
// own: one left pending gets the time limit of a request, is cancelled, and
// counts as not reached; the CPU is released still.
TEST_P(FirmwareDownload, ARequestLeftPendingIsCancelledAfterItsTimeLimit) {
  const bool c_flavour = std::string(GetParam()) == "ondarino.dll";
  const BootFailures failures =
      boot_failures(c_flavour ? BootFlavour::c : BootFlavour::visual_basic);
  sim::Instrument& instrument = plug();
  const FirmwareFile file(mixed_firmware());
  const std::uint32_t held_before = instrument_server::held_requests(0);
  instrument_server::hold_next_request(0);  // the CPU hold

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send_boot(c_flavour, wine_test::device_names[0], file.path()),
            failures.device_not_opened)
      << "one code for a device not opened or not reached";
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(instrument_server::held_requests(0), held_before + 1) << "the CPU hold was held";
  EXPECT_GE(took, 1000ms + 2 * 499ms) << "the time limit, beside the two settling waits";
  EXPECT_LT(took, 5000ms);
  const auto& requests = instrument.requests();
  ASSERT_EQ(requests.size(), 1u) << "no segment after the hold that did not reach it";
  EXPECT_FALSE(instrument.firmware().cpu_held()) << "the CPU release went out";
  EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000));
}

ONDARO_INSTANTIATE_FOR_BOTH_DLLS(FirmwareDownload);

}  // namespace

// Each DLL's WinUSB road under Wine: the device found through SetupAPI by its
// ids and opened through WinUSB (both stand-ins here relay to the relay
// driver's first device), a device that goes away in the middle of a call,
// and a pipe that never answers.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "dll_test.h"
#include "firmware_steps.h"

namespace {

using namespace std::chrono_literals;
using wine_test::narrow;

constexpr char device_name[] = "usb:04b4:8613";
constexpr std::int32_t reply_pipe = 2;

class WinUsbRoad : public wine_test::BothDlls {
 protected:
  std::int32_t open_usb() { return dll().SetPortOpen(narrow(device_name).get()); }
};

// Runs `call` on a thread of its own and unplugs the first device `after` it started.
template <typename Call>
void unplug_during(Call call, std::chrono::milliseconds after) {
  struct Running {
    Call* call;
    static DWORD WINAPI run(void* self) {
      (*static_cast<Running*>(self)->call)();
      return 0;
    }
  } running{&call};
  HANDLE thread = CreateThread(nullptr, 0, Running::run, &running, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  Sleep(static_cast<DWORD>(after.count()));
  instrument_server::unplug(0);
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0) << "the call ends";
  CloseHandle(thread);
}

TEST_P(WinUsbRoad, OpensTheDeviceByItsIdsAndTalksToIt) {
  sim::Instrument& instrument = plug("speed=full");
  const std::int32_t handle = open_usb();
  ASSERT_NE(handle, 0);
  EXPECT_EQ(dll().DefineUSB(handle), 64) << "the bus-speed query reaches the instrument";
  EXPECT_FALSE(instrument.requests().empty());
  EXPECT_EQ(dll().SetPortClose(handle), 1);
  EXPECT_EQ(dll().SetPortOpen(narrow("usb:04b4:8613:1").get()), 0) << "only one such device";
  EXPECT_EQ(dll().SetPortOpen(narrow("usb:1234:5678").get()), 0) << "no device with these ids";
}

// What the WinUSB search found, for each form of a name that picks no device.
TEST_P(WinUsbRoad, ANameThatPicksNoDeviceSaysWhatTheSearchFound) {
  plug();
  const struct {
    const char* name;
    const char* explanation;
  } cases[] = {
      {"usb:04b4:8613:1", "no such device: 1 WinUSB devices have these ids, usb:04b4:8613:0"},
      {"usb:1234:5678",
       "no device with ids 1234:5678 is bound to WinUSB with our driver package "
       "(drivers/winusb/ondaro-winusb.inf)"},
      {"usb:1:2",
       "usb:BUS:ADDR names a device on Linux only; on Windows use usb:VVVV:PPPP[:N] or Ezusb-N"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dll().explain_open(c.name), c.explanation) << c.name;
  }
}

TEST_P(WinUsbRoad, APipeThatNeverAnswersGivesUpAfterOneSecond) {
  plug();
  const std::int32_t handle = open_usb();
  ASSERT_NE(handle, 0);
  const std::uint32_t held = instrument_server::held_requests(0);
  instrument_server::hold_next_request(0);
  std::uint8_t reply[64] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dll().GetPipe(handle, reply, sizeof reply, reply_pipe), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(instrument_server::held_requests(0), held + 1) << "the read was held";
  EXPECT_GE(took, 999ms);
  EXPECT_LT(took, 3000ms);
  EXPECT_EQ(dll().DefineUSB(handle), 512) << "the next request goes through";
  EXPECT_EQ(dll().SetPortClose(handle), 1);
}

// The full generator waits for the instrument after every chunk: with a busy
// instrument its upload lasts over a second, long enough to be cut at a time
// that no load of the machine makes miss. (The compact upload, without the
// handshake, is over in a few milliseconds after its marker's wait.)
using FullWinUsbRoad = wine_test::OneDll<wine_test::ondaro_dll>;

TEST_F(FullWinUsbRoad, ADeviceThatGoesAwayMidUploadCountsZeroAndStopsOpening) {
  sim::Instrument& instrument = plug("busy=20");
  const std::int32_t handle = dll().SetPortOpen(narrow(device_name).get());
  ASSERT_NE(handle, 0);
  auto record = std::make_unique<DATA_GENERATEUR>();
  record->NbreData = 16000;
  record->Reload = 1000;
  std::int32_t result = -1;
  unplug_during([&] { result = dll().LanceGenerateur(handle, 1, record.get()); }, 300ms);
  EXPECT_EQ(result, 0);
  EXPECT_GT(record->NbreData, 0) << "the upload was cut";
  EXPECT_FALSE(instrument.requests().empty()) << "it had started";
  EXPECT_EQ(dll().DefineUSB(handle), 0) << "a device that went away answers nothing";
  EXPECT_EQ(dll().SetPortClose(handle), 1);
  EXPECT_EQ(dll().SetPortOpen(narrow(device_name).get()), 0) << "its name no longer opens";
}

TEST_P(WinUsbRoad, ADeviceThatGoesAwayMidLoadIsNotReached) {
  sim::Instrument& instrument = plug();
  const std::string path = "winusb-firmware.hex";
  std::ofstream(path, std::ios::binary) << firmware_testing::mixed_firmware();
  std::int32_t result = -1;
  // After the first settling wait and the CPU hold, in the second.
  unplug_during([&] { result = dll().SendBOOT(narrow(device_name).get(), narrow(path).get()); },
                700ms);
  EXPECT_EQ(result, 1) << "not reached";
  EXPECT_TRUE(instrument.firmware().cpu_held()) << "the load had begun: the CPU release was lost";
  EXPECT_EQ(open_usb(), 0) << "its name no longer opens";
  std::remove(path.c_str());
}

ONDARO_INSTANTIATE_FOR_BOTH_DLLS(WinUsbRoad);

}  // namespace

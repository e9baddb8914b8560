// Each DLL's WinUSB road under Wine: the device found through SetupAPI by its
// ids and opened through WinUSB (both stand-ins here relay to the relay
// driver's first device), a device that goes away in the middle of a call,
// and a pipe that never answers.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <fstream>
#include <memory>
#include <string>

#include "dll_test.h"
#include "firmware_steps.h"

namespace {

using namespace std::chrono_literals;
using wine_test::narrow;

std::string narrow_text(const std::wstring& text) { return std::string(text.begin(), text.end()); }

constexpr char device_name[] = "usb:04b4:8613";
constexpr std::int32_t reply_pipe = 2;

class WinUsbRoad : public wine_test::BothDlls {
 protected:
  std::int32_t open_usb() { return dll().SetPortOpen(narrow(device_name).get()); }
};

// Runs `call` on a thread of its own and does `action` `after` it started.
template <typename Call, typename Action>
void act_during(Call call, std::chrono::milliseconds after, Action action) {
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
  action();
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0) << "the call ends";
  CloseHandle(thread);
}

// Runs `call` on a thread of its own and unplugs the first device `after` it started.
template <typename Call>
void unplug_during(Call call, std::chrono::milliseconds after) {
  act_during(call, after, [] { instrument_server::unplug(0); });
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
  auto* explain = dll().extension<decltype(::ondaro_explain_open)>("ondaro_explain_open");
  ASSERT_NE(explain, nullptr);
  for (const auto& c : cases) {
    char text[256] = {};
    explain(c.name, text, sizeof text);
    EXPECT_EQ(std::string(text), c.explanation) << c.name;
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

// The firmware load's requests are control transfers: the CPU hold, held by
// the instrument during the load's first settling wait, gives up after the
// same second as a bulk transfer (WinUSB's own limit for them is 5 s). The
// load is then two settling waits, the held request and the CPU release.
TEST_P(WinUsbRoad, AControlRequestThatNeverAnswersGivesUpAfterOneSecond) {
  plug();
  const std::string path = "winusb-control-firmware.hex";
  std::ofstream(path, std::ios::binary) << firmware_testing::mixed_firmware();
  const std::uint32_t held = instrument_server::held_requests(0);
  std::int32_t result = -1;
  const auto start = std::chrono::steady_clock::now();
  act_during([&] { result = dll().SendBOOT(narrow(device_name).get(), narrow(path).get()); }, 250ms,
             [] { instrument_server::hold_next_request(0); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(instrument_server::held_requests(0), held + 1) << "the CPU hold was held";
  EXPECT_EQ(result, 1) << "not reached";
  EXPECT_GE(took, 1999ms);
  EXPECT_LT(took, 3500ms) << "the control request waited longer than one second";
  std::remove(path.c_str());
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

// The folder of a module of the process, in lower case; empty for none.
std::wstring folder_of(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0) return {};
  std::wstring folder(path);
  folder.erase(folder.find_last_of(L'\\'));
  for (wchar_t& c : folder) c = static_cast<wchar_t>(towlower(c));
  return folder;
}

// The decoys beside this program (tests/wine-winusb/decoy.cpp) have the names
// of the system's DLLs; the search order of a bare name would take them first.
TEST_P(WinUsbRoad, LoadsWinUsbAndSetupApiFromSystem32Only) {
  plug();
  const std::wstring program_folder = folder_of(GetModuleHandleW(nullptr));
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::wstring system_folder(system);
  for (wchar_t& c : system_folder) c = static_cast<wchar_t>(towlower(c));
  for (const wchar_t* dll_name : {L"winusb.dll", L"setupapi.dll"}) {
    ASSERT_NE(GetFileAttributesW((program_folder + L"\\" + dll_name).c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "a decoy beside the program";
  }
  const std::int32_t handle = open_usb();
  EXPECT_NE(handle, 0) << "the search found the device through System32's DLLs";
  for (const wchar_t* dll_name : {L"winusb.dll", L"setupapi.dll"}) {
    const std::wstring decoy = program_folder + L"\\" + dll_name;
    EXPECT_EQ(GetModuleHandleW(decoy.c_str()), nullptr)
        << "the decoy " << narrow_text(decoy) << " was loaded";
    EXPECT_EQ(folder_of(GetModuleHandleW(dll_name)), system_folder) << narrow_text(dll_name);
  }
  if (handle != 0) {
    EXPECT_EQ(dll().SetPortClose(handle), 1);
  }
}

void spin_for_microseconds(int microseconds) {
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000000 < microseconds * frequency.QuadPart);
}

// A DLL loaded afresh for each round, so that each round is its first use of
// WinUSB: the firmware load (under its own lock) and an extension (under the
// link lock) enter the loader at the same moment, and the one that comes
// second waits for the other's loading instead of finding no WinUSB.
class FirstUseOfWinUsb : public ::testing::TestWithParam<const char*> {
 protected:
  // The DLLs keep winusb.dll and setupapi.dll loaded once they loaded them:
  // unloaded here, so that the next round loads them again, which takes time.
  static void unload_system_dlls() {
    for (const wchar_t* name : {L"winusb.dll", L"setupapi.dll"}) {
      for (int left = 0; left < 100; ++left) {
        HMODULE module = GetModuleHandleW(name);
        if (module == nullptr) break;
        FreeLibrary(module);
      }
    }
  }
};

TEST_P(FirstUseOfWinUsb, LoadsTheCallsOnceForThreadsThatNeedThemTogether) {
  const std::string path = "winusb-first-use.hex";
  std::ofstream(path, std::ios::binary) << firmware_testing::mixed_firmware();
  constexpr int rounds = 200;
  int without_winusb = 0;
  std::string problem_seen;
  const wine_test::Bstr device = narrow("usb:1234:5678");
  const wine_test::Bstr file = narrow(path);
  for (int round = 0; round < rounds; ++round) {
    std::int32_t listed = 0;
    char problem[256] = {};
    auto library = std::make_unique<wine_test::Dll>(GetParam());
    auto* list = library->extension<decltype(::ondaro_list_instruments)>("ondaro_list_instruments");
    ASSERT_NE(list, nullptr);
    std::atomic<bool> ready = false;
    std::atomic<bool> go = false;
    act_during(
        [&] {
          ready = true;
          while (!go) YieldProcessor();
          library->SendBOOT(device.get(), file.get());
        },
        0ms,
        [&] {
          while (!ready) YieldProcessor();
          go = true;
          // The firmware load tries a device object first: from round to
          // round the list starts later, so that every order of the two occurs.
          spin_for_microseconds(round % 40 * 25);
          listed = list(nullptr, 0, problem, sizeof problem);
        });
    if (listed < 0) {
      ++without_winusb;
      problem_seen = problem;
    }
    library.reset();
    unload_system_dlls();
  }
  EXPECT_EQ(without_winusb, 0) << "of " << rounds << " rounds, the last saying: " << problem_seen;
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Both, FirstUseOfWinUsb, ::testing::Values("ondaro.dll", "ondarino.dll"),
                         [](const auto& param_info) {
                           return std::string(param_info.index == 0 ? "ondaro" : "ondarino");
                         });

}  // namespace

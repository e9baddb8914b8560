// What each DLL answers in the process itself, with no driver below it: its
// simulated instrument and captures, beside the relay driver's devices; and
// every export found by name and by ordinal, and its version resource, in 32
// and 64 bits alike.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dll_test.h"
#include "export_table.h"

namespace {

using wine_test::narrow;
using wine_test::wide;

using BuiltInSim = wine_test::BothDlls;

// Compares the text, because two equal names need not share one address.
bool is_full(const char* dll) { return std::string(dll) == wine_test::ondaro_dll; }

// The capture that run_driver_tests.sh decodes with the dissector.
std::string capture_of(const char* dll) {
  // Each DLL gets its own file name, so the two runs of the upload test do not collide.
  return std::string("built-in-") + (is_full(dll) ? "ondaro" : "ondarino") + ".pcap";
}

TEST_P(BuiltInSim, EveryExportIsFoundByNameAndByItsOrdinal) {
  // Takes a reference to the module apart from the fixture's; FreeLibrary below gives back just
  // this one.
  HMODULE module = LoadLibraryA(GetParam());
  ASSERT_NE(module, nullptr);
  for (const wine_tests::Export& expected : wine_tests::exports) {
    const FARPROC by_name = GetProcAddress(module, expected.name);
    // MAKEINTRESOURCEA puts the ordinal where the name pointer would go, and GetProcAddress then
    // looks it up by number. Two failed lookups would compare equal, hence the separate null check
    // on the name.
    const FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(expected.ordinal));
    EXPECT_NE(by_name, nullptr) << expected.name;
    EXPECT_EQ(by_name, by_ordinal) << expected.name << " and ordinal " << expected.ordinal;
  }
  FreeLibrary(module);
}

// The file version and description of the model, in either width.
TEST_P(BuiltInSim, CarriesTheVersionResourceOfItsModel) {
  const bool full = is_full(GetParam());
  // A size of 0 means that no version resource was found.
  const DWORD size = GetFileVersionInfoSizeA(GetParam(), nullptr);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(GetParam(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueA returns pointers into `data`, so the buffer must outlive both `fixed` and
  // `description`.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // The high 16 bits hold the major version and the low 16 the minor one: 0x10001 is 1.1.
  EXPECT_EQ(fixed->dwFileVersionMS, full ? 0x10000u : 0x10001u) << "1.0 or 1.1";
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  char* description = nullptr;
  // The key names the language 040C, French, and the code page 04E4, which is 1252.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040C04E4\\FileDescription",
                             reinterpret_cast<void**>(&description), &length));
  EXPECT_STREQ(description, full ? "Dll de Communication Generateur de Fonction"
                                 : "Dll de Communication Generateur de Fonction Mini");
}

TEST_P(BuiltInSim, UploadsTheLargestWaveformAndCapturesIt) {
  const std::string capture = capture_of(GetParam());
  DeleteFileA(capture.c_str());  // a capture is written only to a new file
  const std::string name = "sim,capture=" + capture;
  const std::int32_t handle = dll().SetPortOpen(narrow(name).get());
  ASSERT_NE(handle, 0) << name;
  EXPECT_EQ(dll().DefineUSB(handle), 512) << "a high-speed instrument";

  auto record = std::make_unique<DATA_GENERATEUR>();
  // The largest count differs by model: 16000 samples for the full one, 10240 for the other.
  record->NbreData = is_full(GetParam()) ? 16000 : 10240;
  record->BaseDeTemps = 1;
  record->Reload = 1000;
  // Values stay within 0 to 250, so each fits a byte, and the period does not line up with
  // 512-byte packets: sample 512 is 10, not 0.
  for (std::int32_t i = 0; i < record->NbreData; ++i) record->BufferOut[i] = i % 251;
  EXPECT_EQ(dll().LanceGenerateur(handle, 1, record.get()), 0);
  EXPECT_EQ(record->NbreData, 0) << "every sample went out";

  // The same name from the C flavour reaches the same instrument.
  const std::int32_t second = dll()._SetPortOpen(wide(name).get());
  ASSERT_NE(second, 0);
  EXPECT_NE(second, handle);
  EXPECT_EQ(dll()._StopGenerateur(second), 1);
  EXPECT_EQ(dll()._SetPortClose(second), 1);
  // Both handles are closed before the capture's size is read.
  EXPECT_EQ(dll().SetPortClose(handle), 1);

  WIN32_FILE_ATTRIBUTE_DATA file{};
  ASSERT_TRUE(GetFileAttributesExA(capture.c_str(), GetFileExInfoStandard, &file)) << capture;
  EXPECT_GT(file.nFileSizeLow, 24u + 16000u) << "the pcap header and the upload's records";
}

// ondaro_open takes the names that SetPortOpen's 51 bytes cut off.
TEST_P(BuiltInSim, OpensANameOfAnyLength) {
  const std::string folder = capture_of(GetParam()) + "-" + std::string(60, 'd');
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  const std::string capture = folder + "\\run1.pcap";
  const std::string name = "sim,version=long name,capture=" + capture;
  EXPECT_EQ(dll().SetPortOpen(narrow(name).get()), 0) << "SetPortOpen keeps its 51 bytes";
  const std::int32_t handle = dll().ondaro_open(name.c_str());
  ASSERT_NE(handle, 0) << name;
  char version[65];
  EXPECT_EQ(dll()._GetVersion(handle, version), 1);
  EXPECT_STREQ(version, "long name");
  EXPECT_EQ(dll().SetPortClose(handle), 1);
  EXPECT_TRUE(DeleteFileA(capture.c_str())) << "the capture was made: " << capture;
  RemoveDirectoryA(folder.c_str());
}

TEST_P(BuiltInSim, NamesThatOpenNothingGiveNoHandle) {
  // The suffix keeps this file apart from the capture that the upload test writes.
  const std::string existing = capture_of(GetParam()) + ".exists";
  HANDLE file = CreateFileA(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Closed before the opens below: with a share mode of 0, a handle still open would block access,
  // and the refusal would no longer show that an existing file is enough.
  CloseHandle(file);
  // In order: an unknown key, an unknown kind, a bad value for a known key, and a capture file
  // that already exists.
  for (const std::string& name : {std::string("sim,no-such-key=1"), std::string("no-such-kind"),
                                  std::string("sim,speed=warp"), "sim,capture=" + existing}) {
    EXPECT_EQ(dll().SetPortOpen(narrow(name).get()), 0) << name;
    EXPECT_EQ(dll()._SetPortOpen(wide(name).get()), 0) << name;
  }
  DeleteFileA(existing.c_str());
}

// The two instruments run at different speeds, so the packet size tells which one answered: 64 for
// the simulated one at full speed, 512 for the device.
TEST_P(BuiltInSim, WorksBesideADeviceObject) {
  // This sets `handle_`, which TearDown closes; the simulated handle is the test's own to close.
  open();  // the relay driver's first device
  const std::int32_t simulated = dll().SetPortOpen(narrow("sim,speed=full").get());
  ASSERT_NE(simulated, 0);
  EXPECT_EQ(dll().DefineUSB(simulated), 64) << "the simulated instrument answers";
  EXPECT_EQ(dll().DefineUSB(handle_), 512) << "the device object answers";
  EXPECT_EQ(dll().SetPortClose(simulated), 1);
  EXPECT_EQ(dll().DefineUSB(simulated), 0) << "a closed handle reaches nothing";
  EXPECT_EQ(dll().DefineUSB(handle_), 512) << "the other handle still answers";
}

ONDARO_INSTANTIATE_FOR_BOTH_DLLS(BuiltInSim);

// The compact upload of one sample is its marker's wait and a few requests
// answered in the process: a wait that never ends early. How little it lasts
// beyond is a timing, measured by bench/wine's upload benchmark.
using CompactBuiltInSim = wine_test::OneDll<wine_test::ondarino_dll>;

TEST_F(CompactBuiltInSim, AWaitOfAHundredMillisecondsNeverEndsEarly) {
  const std::int32_t handle = dll().SetPortOpen(narrow("sim").get());
  ASSERT_NE(handle, 0);
  EXPECT_EQ(dll().DefineUSB(handle), 512);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (int round = 0; round < 7; ++round) {
    auto record = std::make_unique<DATA_GENERATEUR>();
    record->NbreData = 1;
    record->Reload = 1000;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    EXPECT_EQ(dll().LanceGenerateur(handle, 0, record.get()), 0);
    QueryPerformanceCounter(&end);
    const double took = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                        static_cast<double>(frequency.QuadPart);
    EXPECT_GE(took, 100.0) << "the wait ended early";
  }
  EXPECT_EQ(dll().SetPortClose(handle), 1);
}

}  // namespace

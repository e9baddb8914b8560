// A process that keeps a library loaded and opens, uploads to and closes an
// instrument again and again: descriptors, handles and memory stay where they
// were. ONDARO_SOAK_CYCLES sets the count for a long run.
#include <dirent.h>
#include <dlfcn.h>  // dlerror
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "ondaro.h"
#include "sim_names.h"
#include "support.h"

namespace {

inline constexpr int default_cycles = 10;
inline constexpr long allowed_growth_bytes = 1 << 20;
inline constexpr int handle_table_size = 64;

int cycles() {
  const char* text = std::getenv("ONDARO_SOAK_CYCLES");
  return text == nullptr ? default_cycles : std::atoi(text);
}

int open_descriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (::readdir(folder) != nullptr) ++count;
  ::closedir(folder);
  return count;
}

long resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long size = 0;
  long resident = 0;
  const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

class Soak : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.loaded()) << dlerror(); }

  std::int32_t open(const std::string& name) const {
    return library_.get<std::int32_t(BSTR)>("SetPortOpen")(test::narrow(name).get());
  }
  std::int32_t close(std::int32_t port) const {
    return library_.get<std::int32_t(std::int32_t)>("SetPortClose")(port);
  }
  // One whole cycle; false when a step of it failed.
  bool cycle(const std::string& name, DATA_GENERATEUR& record) const {
    const std::int32_t port = open(name);
    if (port == 0) return false;
    record.NbreData = 1000;
    library_.get<std::int32_t(std::int32_t, std::int32_t, DATA_GENERATEUR*)>("LanceGenerateur")(
        port, 1, &record);
    return close(port) == 1 && record.NbreData == 0;
  }

  test::LoadedLibrary library_{GetParam()};
};

TEST_P(Soak, OpenUploadCloseCyclesKeepDescriptorsHandlesAndMemory) {
  // Captured, so that a descriptor is in play; the name fits SetPortOpen.
  char folder[] = "/tmp/ondaro-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string capture = std::string(folder) + "/c";
  const std::string name = unique_sim_name("soak", ",capture=" + capture);
  auto record = std::make_unique<DATA_GENERATEUR>();
  for (int i = 0; i < 16000; ++i) record->BufferOut[i] = i % 256;
  // The first cycle makes the instrument and whatever the process keeps.
  ASSERT_TRUE(cycle(name, *record));
  const int descriptors_before = open_descriptors();
  const long resident_before = resident_bytes();

  const int count = cycles();
  int failed = 0;
  for (int i = 0; i < count; ++i) failed += cycle(name, *record) ? 0 : 1;

  const long growth = resident_bytes() - resident_before;
  std::printf("%d cycles: resident memory grew by %ld bytes\n", count, growth);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(open_descriptors(), descriptors_before);
  EXPECT_LT(growth, allowed_growth_bytes);
  // Every handle came back: the table still has all its room.
  std::vector<std::int32_t> ports;
  for (int i = 0; i < handle_table_size; ++i) ports.push_back(open(name));
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 0), 0);
  EXPECT_EQ(open(name), 0) << "the table is full";
  for (const std::int32_t port : ports) close(port);
  std::remove(capture.c_str());
  ::rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Soak, ::testing::Values(ONDARO_LIBRARY, ONDARINO_LIBRARY),
                         [](const auto& param_info) {
                           return std::string(param_info.index == 0 ? "ondaro" : "ondarino");
                         });

}  // namespace

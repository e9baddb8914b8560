// The waveform exports of both built libraries, loaded by file name as an
// application loads them. What they put on the wire is read back from the
// simulated instrument's capture file.
#include <dlfcn.h>  // dlerror
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture_file.h"
#include "loaded_library.h"
#include "ondaro.h"
#include "waveform_requests.h"

namespace {

struct LibraryCase {
  const char* name;
  const char* path;
  std::int32_t max_samples;
  std::size_t bytes_per_sample;
  std::int32_t max_reload;
  std::uint8_t time_base_after;  // of a record that asks for 7
  // Each command packet as "code/length", the queries left out.
  std::vector<std::string> commands;
};

void PrintTo(const LibraryCase& library, std::ostream* out) { *out << library.name; }

const LibraryCase ondaro{.name = "ondaro",
                         .path = ONDARO_LIBRARY,
                         .max_samples = 16000,
                         .bytes_per_sample = 2,
                         .max_reload = 65535,
                         .time_base_after = 2,
                         // Two uploads (marker, marker, start), LanceRapide, StopGenerateur.
                         .commands = {"1/1", "1/1", "3/64", "1/1", "1/1", "2/64", "2/64", "4/1"}};
const LibraryCase ondarino{
    .name = "ondarino",
    .path = ONDARINO_LIBRARY,
    .max_samples = 10240,
    .bytes_per_sample = 1,
    .max_reload = 65496,
    .time_base_after = 7,
    // Two uploads (marker, compact start), then the same full start of LanceRapide.
    .commands = {"1/1", "3/5", "1/1", "2/5", "2/64", "4/1"}};

using Open = int32_t(BSTR);
using Handled = int32_t(int32_t);
using Waveform = int32_t(int32_t, int32_t, DATA_GENERATEUR*);

// A directory of its own for one test's capture file.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char name[] = "/tmp/ondaro-wave-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A port opened through SetPortOpen; 0 when nothing opened.
int32_t open_port(const test::LoadedLibrary& library, const std::string& name) {
  BSTR text = ondaro_bstr_from_text(name.c_str());
  const int32_t port = library.get<Open>("SetPortOpen")(text);
  ondaro_bstr_free(text);
  return port;
}

struct Packet {
  std::uint8_t endpoint;
  std::vector<std::uint8_t> data;
};

// The bulk OUT submissions of a capture file, in order.
std::vector<Packet> sent_packets(const std::string& path) {
  std::vector<Packet> packets;
  for (const test::CapturedRecord& record : test::read_capture(path).records) {
    const bool bulk_out_submission =
        record.type == 'S' && record.transfer == 3 && (record.endpoint & 0x80) == 0;
    if (bulk_out_submission) packets.push_back({record.endpoint, record.data});
  }
  return packets;
}

class LibraryWaveforms : public testing::TestWithParam<LibraryCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.loaded()) << dlerror(); }

  int32_t call(const char* name, int32_t port, int32_t loop, DATA_GENERATEUR* record) const {
    return library_.get<Waveform>(name)(port, loop, record);
  }
  int32_t call(const char* name, int32_t port) const { return library_.get<Handled>(name)(port); }

  int32_t open(const std::string& name) const { return open_port(library_, name); }

  test::LoadedLibrary library_{GetParam().path};
};

// A record whose samples are not all alike.
std::unique_ptr<DATA_GENERATEUR> make_record(std::int32_t count, std::uint8_t time_base,
                                             std::int32_t reload) {
  auto record = waveform_testing::make_record(count, time_base, reload);
  for (int i = 0; i < 16000; ++i) record->BufferOut[i] = i % 200;
  return record;
}

TEST_P(LibraryWaveforms, UploadsWithTheLibrarysOwnLimitsAndStartCommand) {
  const LibraryCase& c = GetParam();
  ScratchDirectory scratch;
  const std::string capture = scratch.file("c.pcap");
  const int32_t port = open("sim,capture=" + capture);
  ASSERT_NE(port, 0);
  auto first = make_record(20000, 7, 70000);
  auto second = make_record(3, 1, 5);

  EXPECT_EQ(call("LanceGenerateur", port, 1, first.get()), 0);
  EXPECT_EQ(call("_LanceGenerateur", port, 0, second.get()), 0);
  EXPECT_EQ(call("LanceRapide", port, 0, second.get()), 0);
  EXPECT_EQ(call("StopGenerateur", port), 1);
  call("SetPortClose", port);

  EXPECT_EQ(first->NbreData, 0);
  EXPECT_EQ(first->Reload, c.max_reload);
  EXPECT_EQ(first->BaseDeTemps, c.time_base_after);
  EXPECT_EQ(second->NbreData, 0);
  std::vector<std::string> commands;
  std::size_t sample_bytes = 0;
  for (const Packet& packet : sent_packets(capture)) {
    if (packet.endpoint == 0x02) sample_bytes += packet.data.size();
    if (packet.endpoint != 0x01 || packet.data[0] == 15 || packet.data[0] == 21) continue;
    commands.push_back(std::to_string(packet.data[0]) + "/" + std::to_string(packet.data.size()));
  }
  EXPECT_EQ(commands, c.commands);
  EXPECT_EQ(sample_bytes, (static_cast<std::size_t>(c.max_samples) + 3) * c.bytes_per_sample);
}

TEST_P(LibraryWaveforms, AnswersZeroOnALinkThatMovesNothing) {
  const LibraryCase& c = GetParam();
  const int32_t port = open("sim,link=down");
  ASSERT_NE(port, 0);
  auto record = make_record(20000, 7, 70000);

  // The port has no packet size, and asking again gets no answer: the
  // upload does not get under way, which the record shows.
  EXPECT_EQ(call("LanceGenerateur", port, 1, record.get()), 0);
  EXPECT_EQ(record->NbreData, c.max_samples);
  EXPECT_EQ(call("_LanceGenerateur", port, 1, record.get()), 0);
  EXPECT_EQ(record->NbreData, c.max_samples);
  EXPECT_EQ(call("LanceRapide", port, 1, record.get()), 0);
  EXPECT_EQ(call("StopGenerateur", port), 0);
  EXPECT_EQ(call("_StopGenerateur", port), 0);
  call("SetPortClose", port);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, LibraryWaveforms, testing::Values(ondaro, ondarino));

TEST(OndaroWaveforms, AnswersZeroWhenTheInstrumentNeverReportsReady) {
  test::LoadedLibrary library(ONDARO_LIBRARY);
  ASSERT_TRUE(library.loaded()) << dlerror();
  const int32_t port = open_port(library, "sim,busy=forever,speed=full");
  ASSERT_NE(port, 0);
  auto record = make_record(40, 0, 0);

  EXPECT_EQ(library.get<Waveform>("LanceGenerateur")(port, 0, record.get()), 0);

  EXPECT_EQ(record->NbreData, 40) << "the unacknowledged chunk is still counted";
  library.get<Handled>("SetPortClose")(port);
}

}  // namespace

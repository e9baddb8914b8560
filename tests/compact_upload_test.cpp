// What only the compact generator's upload does: the start command's last two
// bytes, and stopping at a chunk that moves nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compact/upload.h"
#include "simulated_port.h"
#include "waveform_upload.h"

namespace {

using namespace waveform_testing;
using compact_generator::LanceGenerateurGen;

struct TrailingBytesCase {
  std::int32_t count;
  std::uint8_t byte3;
  std::uint8_t byte4;
};

void PrintTo(const TrailingBytesCase& c, std::ostream* out) { *out << "NbreData " << c.count; }

// Sample i is sent as i % 250 + 1, never 0.
class StartCommandTrailingBytes : public testing::TestWithParam<TrailingBytesCase> {};

TEST_P(StartCommandTrailingBytes, CarryWhatTheLastChunkLeftInTheBuffer) {
  const TrailingBytesCase& c = GetParam();
  SimulatedPort port("speed=high");
  ASSERT_TRUE(port.is_open());
  auto record = make_record(c.count, 0, 0x1234);
  for (int i = 0; i < 10240; ++i) record->BufferOut[i] = i % 250 + 1;

  EXPECT_EQ(LanceGenerateurGen(port.handle(), 0, record.get()), device_link::upload_started);

  const sim::Request& start = port.requests().back();
  EXPECT_EQ(start.data, (std::vector<std::uint8_t>{2, 0x34, 0x12, c.byte3, c.byte4}));
  const sim::Playback& playback = port.instrument().firmware().playback();
  EXPECT_EQ(playback.form, sim::StartForm::compact);
  EXPECT_EQ(playback.reload, 0x1234);
}

INSTANTIATE_TEST_SUITE_P(
    LastChunks, StartCommandTrailingBytes,
    testing::Values(TrailingBytesCase{3, 0, 0},      // shorter than four samples
                    TrailingBytesCase{4, 4, 0},      // the fourth sample, then nothing
                    TrailingBytesCase{5, 4, 5},      // the fourth and fifth samples
                    TrailingBytesCase{700, 16, 17},  // samples 515 and 516
                    // The buffer is cleared before every chunk: the first chunk's
                    // bytes do not show through the short last one.
                    TrailingBytesCase{515, 0, 0}));

// Without a handshake the count is all that tells: the first chunk that moves
// nothing ends the upload, and NbreData keeps it and the rest.
TEST(CompactUpload, StopsAtTheFirstChunkThatMovesNothing) {
  SimulatedPort port("speed=high");
  ASSERT_TRUE(port.is_open());
  ASSERT_EQ(device_link::LNG_BUFFER, 512);
  port.instrument().options().link_up = false;
  auto record = make_record(700, 4, 65535);

  EXPECT_EQ(LanceGenerateurGen(port.handle(), 1, record.get()), device_link::upload_interrupted);

  EXPECT_EQ(record->NbreData, 700);
  EXPECT_EQ(record->Reload, 65496);
  EXPECT_EQ(record->BaseDeTemps, 4);
  const auto& requests = port.requests();
  EXPECT_EQ(transcript(requests), (std::vector<std::string>{marker, "data 512"}));
  for (const sim::Request& request : requests) EXPECT_EQ(request.count, 0u);
  EXPECT_TRUE(port.instrument().firmware().waveform().empty());
  EXPECT_FALSE(port.instrument().firmware().playback().playing);
}

}  // namespace

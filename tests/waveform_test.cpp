// Starting again without an upload, and stopping: the same in both libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ondaro.h"
#include "simulated_port.h"

namespace {

using namespace waveform_testing;

using StartAgain = int32_t (*)(int32_t, int32_t, DATA_GENERATEUR*);

// One spelling of the stop export, with the name that identifies it in test output.
struct StopFlavour {
  const char* name;
  int32_t (*stop)(int32_t);
};

// GoogleTest finds this overload by argument type; without it a parameter would print as raw
// bytes.
void PrintTo(const StopFlavour& flavour, std::ostream* out) { *out << flavour.name; }

// One call and the packet head it must produce: start code, time base, then the low 16 bits of the
// reload value, low byte first. Reload 70000 is 0x11170, so 0x1170 remains and goes out as 0x70,
// 0x11.
struct StartAgainCase {
  const char* flavour;
  StartAgain start_again;
  std::int32_t loop;
  std::uint8_t time_base;
  std::int32_t reload;
  std::vector<std::uint8_t> head;  // bytes 0 to 3; the other 60 are 0
};

// `int{}` makes the time base print as a number; a uint8_t would stream as a character.
void PrintTo(const StartAgainCase& c, std::ostream* out) {
  *out << c.flavour << " Loop " << c.loop << " BaseDeTemps " << int{c.time_base} << " Reload "
       << c.reload;
}

class LanceRapideTest : public testing::TestWithParam<StartAgainCase> {};

TEST_P(LanceRapideTest, SendsTheFullStartCommandFromTheRecordAsItIs) {
  const StartAgainCase& c = GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  auto record = make_record(-7, c.time_base, c.reload);
  // Copied before the call, so that the comparison at the end covers the whole record.
  const auto before = *record;

  EXPECT_EQ(c.start_again(port.slot(), c.loop, record.get()), 0);

  // One packet and nothing before it: no marker, no wait, no data.
  const auto& requests = port.requests();
  // A transcript entry reads as first byte and length, so code 2 gives "command 2/64". The
  // assertion ends the test before `requests[0]` is used if the count is wrong.
  ASSERT_EQ(transcript(requests),
            (std::vector<std::string>{"command " + std::to_string(c.head[0]) + "/64"}));
  // Comparing all 64 bytes also proves that the 60 after the head are zero.
  std::vector<std::uint8_t> expected(64, 0);
  std::copy(c.head.begin(), c.head.end(), expected.begin());
  EXPECT_EQ(requests[0].data, expected);
  EXPECT_EQ(std::memcmp(&before, record.get(), sizeof before), 0) << "the record is not written";
}

// The code is 3 when the low byte of Loop is 1 and 2 otherwise: 0x101 gives 3, while 255 and -1
// both give 2.
INSTANTIATE_TEST_SUITE_P(
    BothFlavours, LanceRapideTest,
    testing::Values(
        // Neither the time base nor the reload value is clamped.
        StartAgainCase{"LanceRapide", LanceRapide, 0, 7, 70000, {2, 7, 0x70, 0x11}},
        StartAgainCase{"_LanceRapide", _LanceRapide, 1, 0, -1, {3, 0, 0xFF, 0xFF}},
        // Only 1 repeats: 2 would give the stop command's code, -1 (Visual
        // Basic's True) the upload marker, 13 the bus-speed query.
        StartAgainCase{"LanceRapide", LanceRapide, 2, 1, 300, {2, 1, 0x2C, 0x01}},
        StartAgainCase{"LanceRapide", LanceRapide, -1, 0, 5, {2, 0, 5, 0}},
        StartAgainCase{"_LanceRapide", _LanceRapide, 255, 0, 5, {2, 0, 5, 0}},
        StartAgainCase{"_LanceRapide", _LanceRapide, 13, 0, 5, {2, 0, 5, 0}},
        // Only the low 8 bits of its slot count.
        StartAgainCase{"_LanceRapide", _LanceRapide, 0x101, 2, 65535, {3, 2, 0xFF, 0xFF}}));

// The two bytes of 0x0102 differ, so a swapped order would show as 0x0201 in the playback.
TEST(LanceRapide, StartsWhatTheInstrumentHolds) {
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  auto record = make_record(0, 1, 0x0102);

  EXPECT_EQ(LanceRapide(port.slot(), 1, record.get()), 0);

  const sim::Playback& playback = port.instrument().firmware().playback();
  EXPECT_TRUE(playback.playing);
  EXPECT_TRUE(playback.repeat);
  EXPECT_EQ(playback.form, sim::StartForm::full);
  EXPECT_EQ(playback.time_base, 1);
  EXPECT_EQ(playback.reload, 0x0102);
}

// The start calls answer 0 here just as they do on a working link, so their result does not reveal
// a failed transfer. The attempt still appears among the requests.
TEST(LanceRapide, AnswersZeroWhenTheLinkMovesNothing) {
  SimulatedPort port("link=down");
  ASSERT_TRUE(port.is_open());
  auto record = make_record(0, 0, 0);

  EXPECT_EQ(LanceRapide(port.slot(), 0, record.get()), 0);
  EXPECT_EQ(_LanceRapide(port.slot(), 0, record.get()), 0);

  EXPECT_THAT(transcript(port.requests()), testing::Each(std::string("command 2/64")));
}

class StopGenerateurTest : public testing::TestWithParam<StopFlavour> {};

TEST_P(StopGenerateurTest, SendsTheStopCommandAndAnswersOne) {
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  auto record = make_record(0, 0, 0);
  // Starts playback first, so that the final check sees a real change, then drops the start
  // packet, so that only the stop is counted.
  LanceRapide(port.slot(), 1, record.get());
  port.instrument().clear_requests();

  EXPECT_EQ(GetParam().stop(port.slot()), 1);

  ASSERT_EQ(port.requests().size(), 1u);
  // The stop command is a single byte, not padded to 64 as the start command is.
  EXPECT_EQ(port.requests()[0].data, (std::vector<std::uint8_t>{4}));
  EXPECT_FALSE(port.instrument().firmware().playback().playing);
}

// Unlike the start calls, stopping does report the failure: 0 here against 1 when the command gets
// through.
TEST_P(StopGenerateurTest, AnswersZeroWhenTheLinkMovesNothing) {
  SimulatedPort port("link=down");
  ASSERT_TRUE(port.is_open());

  EXPECT_EQ(GetParam().stop(port.slot()), 0);

  EXPECT_EQ(transcript(port.requests()), (std::vector<std::string>{"command 4/1"}));
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, StopGenerateurTest,
                         testing::Values(StopFlavour{"StopGenerateur", StopGenerateur},
                                         StopFlavour{"_StopGenerateur", _StopGenerateur}));

}  // namespace

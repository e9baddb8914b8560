// The waveform exports of each DLL through the relay driver: the uploads with
// their chunks, handshake and start commands, starting again, and stopping.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dll_test.h"
#include "waveform_cases.h"
#include "waveform_requests.h"

namespace {

using namespace waveform_testing;
using namespace std::chrono_literals;

// Compares the text, since == on two char pointers would compare addresses.
bool is_full(const char* dll) { return std::string(dll) == wine_test::ondaro_dll; }

// The upload export of a flavour: LanceGenerateur or _LanceGenerateur.
std::int32_t upload(wine_test::Dll& dll, bool c_flavour, std::int32_t handle, std::int32_t loop,
                    DATA_GENERATEUR* record) {
  return c_flavour ? dll._LanceGenerateur(handle, loop, record)
                   : dll.LanceGenerateur(handle, loop, record);
}

using Upload = wine_test::DllCase<UploadCase>;

TEST_P(Upload, SendsMarkerChunksAndStartInOrder) {
  const UploadCase& c = GetParam();
  sim::Instrument& instrument = open(c.options);
  auto record = make_record(c.count, 1, 1000);
  // Fills the whole buffer, whatever the case's count, with values that repeat every 200 entries,
  // so a chunk sent from the wrong offset is likely to show.
  for (int i = 0; i < 16000; ++i) record->BufferOut[i] = i % 200;

  EXPECT_EQ(upload(dll(), c.c_flavour, handle_, 1, record.get()), 0);

  // The export returns 0 for finished and broken-off uploads alike, so NbreData tells them apart:
  // 0 after a whole upload, the clamped count when the upload stops at its start.
  EXPECT_EQ(record->NbreData, 0);
  expect_whole_upload(instrument, c.road, c.samples_sent, c.generator == Generator::full ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(BothDlls, Upload, ::testing::ValuesIn(upload_cases));

using Clamp = wine_test::DllCase<ClampCase>;

TEST_P(Clamp, WritesTheClampedRecordBackInPlace) {
  const ClampCase& c = GetParam();
  sim::Instrument& instrument = open();
  auto record = make_record(c.count, c.time_base, c.reload);
  // A sentinel: the call rewrites the record's header fields, and this entry shows that it leaves
  // the samples alone.
  record->BufferOut[0] = 77;

  EXPECT_EQ(dll().LanceGenerateur(handle_, 0, record.get()), 0);

  EXPECT_EQ(record->NbreData, 0);
  EXPECT_EQ(record->BaseDeTemps, c.time_base_after);
  EXPECT_EQ(record->Reload, c.reload_after);
  EXPECT_EQ(record->BufferOut[0], 77);
  // A count of zero or less sends no request at all, yet the checks above still expect the time
  // base and reload to be clamped and NbreData to end at 0.
  if (c.count <= 0) {
    EXPECT_TRUE(instrument.requests().empty()) << "nothing to upload";
  } else {
    const sim::Playback& playback = instrument.firmware().playback();
    EXPECT_TRUE(playback.playing);
    EXPECT_EQ(playback.reload, c.reload_after);
    // The compact start command has no field for the time base (its five bytes are the mode, two
    // of reload and two left over), so only the full generator can be asked what it received.
    if (c.generator == Generator::full) {
      EXPECT_EQ(playback.time_base, c.time_base_after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothDlls, Clamp, ::testing::ValuesIn(clamp_cases));

using Loop = wine_test::DllCase<LoopCase>;

TEST_P(Loop, PutsTheRepeatModeInByteZero) {
  const LoopCase& c = GetParam();
  sim::Instrument& instrument = open();
  auto record = make_record(2, 1, 500);

  EXPECT_EQ(dll()._LanceGenerateur(handle_, c.loop, record.get()), 0);

  // The start command is the last request of an upload, after the marker and the data, so back()
  // finds it however many requests came before.
  EXPECT_EQ(describe(instrument.requests().back()), c.start);
  EXPECT_EQ(instrument.firmware().playback().playing, c.playing);
  EXPECT_EQ(instrument.firmware().playback().repeat, c.repeat);
}

INSTANTIATE_TEST_SUITE_P(BothDlls, Loop, ::testing::ValuesIn(loop_cases));

class Waveform : public wine_test::BothDlls {};

TEST_P(Waveform, EncodesEachEntryAsTheDllSendsIt) {
  sim::Instrument& instrument = open();
  auto record = make_record(static_cast<std::int32_t>(sample_cases.size()), 0, 0);
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < sample_cases.size(); ++i) {
    const SampleCase& c = sample_cases[i];
    record->BufferOut[i] = c.entry;
    // Both branches append in entry order, so `expected` is the exact byte stream: a group of
    // bytes per entry for the full generator, one byte for the compact one.
    if (is_full(GetParam())) {
      expected.insert(expected.end(), c.full_bytes.begin(), c.full_bytes.end());
    } else {
      expected.push_back(c.compact_byte);
    }
  }

  EXPECT_EQ(dll().LanceGenerateur(handle_, 0, record.get()), 0);

  EXPECT_EQ(sample_bytes(instrument.requests()), expected);
  for (std::size_t i = 0; i < sample_cases.size(); ++i) {
    EXPECT_EQ(record->BufferOut[i], sample_cases[i].entry) << "entries are never written";
  }
}

TEST_P(Waveform, AsksForThePacketSizeWhenThePortHasNone) {
  sim::Instrument& instrument = open("speed=full,reply=none");
  // Replies are off only while the port opens, which leaves it without a packet size. Turning them
  // on here lets the upload's own query succeed, and the full-speed answer leads to 64-byte
  // chunks.
  instrument.options().reply_length = 64;
  auto record = make_record(64, 0, 0);

  EXPECT_EQ(dll().LanceGenerateur(handle_, 0, record.get()), 0);

  EXPECT_EQ(record->NbreData, 0);
  const auto words = transcript(instrument.requests());
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 4),
            (std::vector<std::string>{"command 15/64", "read", marker, "data 64"}))
      << "the bus-speed query first";
}

TEST_P(Waveform, SendsNothingMoreWhenThePacketSizeStaysUnknown) {
  sim::Instrument& instrument = open("reply=none");
  // Count and reload are beyond the limits of both DLLs, so clamping shows: 20000 becomes 16000 or
  // 10240, and 70000 becomes 65535 or 65496. It happens although the unanswered query ends the
  // call before the marker.
  auto record = make_record(20000, 7, 70000);

  EXPECT_EQ(dll()._LanceGenerateur(handle_, 1, record.get()), 0);

  EXPECT_EQ(transcript(instrument.requests()), (std::vector<std::string>{"command 15/64", "read"}));
  // The clamped record shows an upload that did not get under way.
  EXPECT_EQ(record->NbreData, is_full(GetParam()) ? 16000 : 10240);
  EXPECT_EQ(record->Reload, is_full(GetParam()) ? 65535 : 65496);
}

using Ondaro = wine_test::OneDll<wine_test::ondaro_dll>;

// An instrument that never reports ready: the handshake of the first chunk
// gives up after 500 ms.
TEST_F(Ondaro, EndsTheUploadAfterTheFirstChunkWithoutReady) {
  sim::Instrument& instrument = open("speed=full,busy=forever");
  auto record = make_record(40, 7, 70000);

  // Only a lower bound on the time is checked, 99 + 499 = 598 ms, so a slow machine cannot fail
  // the test.
  const auto called = std::chrono::steady_clock::now();
  EXPECT_EQ(dll().LanceGenerateur(handle_, 1, record.get()), 0);
  // More than 99 ms after the marker and more than 499 ms of handshake, in whole ticks.
  EXPECT_GE(std::chrono::steady_clock::now() - called, 598ms);

  EXPECT_EQ(record->NbreData, 40) << "the unacknowledged chunk is still counted";
  EXPECT_EQ(record->BaseDeTemps, 2);
  EXPECT_EQ(record->Reload, 65535);
  const auto words = transcript(instrument.requests());
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], marker);
  EXPECT_EQ(words[1], "data 64");
  // How many polls fit in the wait depends on timing, so the loop takes any number of them: even
  // indexes must match status_query[0], odd ones status_query[1]. A second chunk or a start
  // command among them would fail.
  for (std::size_t i = 2; i < words.size(); ++i) {
    EXPECT_EQ(words[i], status_query[(i - 2) % 2]) << "request " << i;
  }
  EXPECT_FALSE(instrument.firmware().playback().playing);
}

using Ondarino = wine_test::OneDll<wine_test::ondarino_dll>;

// Bytes 3 and 4 of the compact start command carry what the last chunk left
// in the buffer: here samples 515 and 516, sent as i % 250 + 1.
TEST_F(Ondarino, StartCommandCarriesTheLastChunksBytes) {
  sim::Instrument& instrument = open("speed=high");
  // At high speed the 700 samples go out as 512 + 188 bytes. The second chunk overwrites the start
  // of the buffer, so bytes 3 and 4 hold samples 515 and 516: 515 % 250 + 1 = 16 and 516 % 250 + 1
  // = 17. The reload 0x1234 goes low byte first.
  auto record = make_record(700, 0, 0x1234);
  for (int i = 0; i < 10240; ++i) record->BufferOut[i] = i % 250 + 1;

  EXPECT_EQ(dll().LanceGenerateur(handle_, 0, record.get()), 0);

  EXPECT_EQ(instrument.requests().back().data, (std::vector<std::uint8_t>{2, 0x34, 0x12, 16, 17}));
  EXPECT_EQ(instrument.firmware().playback().form, sim::StartForm::compact);
}

TEST_F(Ondarino, StopsAtTheFirstChunkThatMovesNothing) {
  sim::Instrument& instrument = open("speed=high");
  // The link goes down after open(), so the port already knows its packet size and the upload gets
  // as far as a 512-byte chunk. The marker moves nothing either, but only the failed chunk ends
  // the upload.
  instrument.options().link_up = false;
  auto record = make_record(700, 4, 65535);

  EXPECT_EQ(dll()._LanceGenerateur(handle_, 1, record.get()), 0);

  EXPECT_EQ(record->NbreData, 700);
  EXPECT_EQ(record->Reload, 65496);
  EXPECT_EQ(transcript(instrument.requests()), (std::vector<std::string>{marker, "data 512"}));
  for (const sim::Request& request : instrument.requests()) EXPECT_EQ(request.count, 0u);
  EXPECT_FALSE(instrument.firmware().playback().playing);
}

class StartStop : public wine_test::BothDlls {
 protected:
  std::unique_ptr<DATA_GENERATEUR> record_ = make_record(0, 0, 0);
};

// Both DLLs send the full 64-byte form, the record unclamped and untouched.
TEST_P(StartStop, LanceRapideSendsTheFullStartCommand) {
  auto check_flavour = [&](const char* flavour, auto start) {
    SCOPED_TRACE(flavour);
    sim::Instrument& instrument = open();
    // The uploads would clamp this time base and reload, so any clamping by LanceRapide would show
    // in the record or in the command.
    record_->NbreData = 5;
    record_->BaseDeTemps = 7;
    record_->Reload = 70000;
    EXPECT_EQ(start(handle_, 0, record_.get()), 0);
    // 0x101 has the low byte 1, so this call repeats and its command begins with 3; the call
    // before it, with 0, begins with 2.
    EXPECT_EQ(start(handle_, 0x101, record_.get()), 0) << "Loop is the low 8 bits";
    EXPECT_EQ(record_->NbreData, 5);
    EXPECT_EQ(record_->BaseDeTemps, 7);
    EXPECT_EQ(record_->Reload, 70000);
    const auto& requests = instrument.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::uint8_t> command(64, 0);
    command[0] = 2;
    // Byte 1 is the time base, and bytes 2 and 3 are the low 16 bits of the reload, low byte
    // first: 70000 is 0x11170, which leaves 0x1170. NbreData is not sent, so the other bytes stay
    // 0.
    command[1] = 7;
    command[2] = 0x70;
    command[3] = 0x11;
    EXPECT_EQ(requests[0].pipe, 1u);
    EXPECT_EQ(requests[0].data, command);
    command[0] = 3;
    EXPECT_EQ(requests[1].data, command);
    EXPECT_TRUE(instrument.firmware().playback().playing);
    EXPECT_TRUE(instrument.firmware().playback().repeat);
    close();
  };
  check_flavour("VB", dll().LanceRapide);
  check_flavour("C", dll()._LanceRapide);
}

TEST_P(StartStop, StopSendsTheStopCommandAndItsResult) {
  sim::Instrument& instrument = open();
  // Starts playback first, so that the check after the stop sees a change.
  dll().LanceRapide(handle_, 1, record_.get());
  EXPECT_EQ(dll().StopGenerateur(handle_), 1);
  EXPECT_FALSE(instrument.firmware().playback().playing);
  EXPECT_EQ(dll()._StopGenerateur(handle_), 1);
  instrument.options().link_up = false;
  EXPECT_EQ(dll().StopGenerateur(handle_), 0);
  EXPECT_EQ(dll()._StopGenerateur(handle_), 0);
  const auto& requests = instrument.requests();
  // One start and four stops: the two stops that fail with the link down are still recorded, with
  // the same one-byte command 4. The loop begins at 1 to skip the start.
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].pipe, 1u);
    EXPECT_EQ(requests[i].data, std::vector<std::uint8_t>{4});
  }
}

ONDARO_INSTANTIATE_FOR_BOTH_DLLS(Waveform);
ONDARO_INSTANTIATE_FOR_BOTH_DLLS(StartStop);

}  // namespace

// The uploads of both generators, case by case against the simulated instrument:
// what each writes back into the record, what it puts on the wire, and how it
// starts the instrument.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compact/upload.h"
#include "full/upload.h"
#include "simulated_port.h"
#include "waveform_cases.h"
#include "waveform_upload.h"

namespace {

using namespace waveform_testing;
using device_link::nothing_to_upload;
using device_link::upload_interrupted;
using device_link::upload_started;

using Upload = std::int32_t (*)(device_link::Handle, std::uint8_t, DATA_GENERATEUR*);

// What differs between the generators, so that one test body runs on both: the upload to call and
// the width of a sample on the wire.
struct Model {
  const char* name;
  Upload upload;
  std::size_t bytes_per_sample;
};

// Tests tell the models apart by address (&model == &full), so pass these two objects by reference
// or pointer; a copy would be taken for the compact one.
const Model full{"full", full_generator::LanceGenerateurGen, 2};
const Model compact{"compact", compact_generator::LanceGenerateurGen, 1};

// The tests take pointers as parameters, and without this a failure would print an address instead
// of the model's name.
void PrintTo(const Model* model, std::ostream* out) { *out << model->name; }

// Each generator's model, as a case names it.
const Model& model_of(Generator generator) { return generator == Generator::full ? full : compact; }

// --- The record written back --------------------------------------------------

class ClampTest : public testing::TestWithParam<ClampCase> {};

// NbreData ends at 0 on both paths, after a finished upload and for a count of 0 or less, so the
// return value tells them apart. For the full generator, count 1 with BaseDeTemps 7 and Reload -5
// returns upload_started and leaves 2 and 0 in the record.
TEST_P(ClampTest, WritesTheClampedRecordBackInPlace) {
  const ClampCase& c = GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  auto record = make_record(c.count, c.time_base, c.reload);
  record->BufferOut[0] = 77;

  EXPECT_EQ(model_of(c.generator).upload(port.handle(), 0, record.get()),
            c.count > 0 ? upload_started : nothing_to_upload);

  EXPECT_EQ(record->NbreData, 0);
  EXPECT_EQ(record->BaseDeTemps, c.time_base_after);
  EXPECT_EQ(record->Reload, c.reload_after);
  EXPECT_EQ(record->BufferOut[0], 77);
  if (c.count <= 0) {
    EXPECT_TRUE(port.requests().empty());
  } else {
    // The start command carries the clamped values.
    const sim::Playback& playback = port.instrument().firmware().playback();
    EXPECT_TRUE(playback.playing);
    EXPECT_EQ(playback.reload, c.reload_after);
    // The compact generator has no time base, so there is none to compare in its playback.
    if (c.generator == Generator::full) {
      EXPECT_EQ(playback.time_base, c.time_base_after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothModels, ClampTest, testing::ValuesIn(clamp_cases));

// --- The packets of a whole upload ----------------------------------------------

class SequenceTest : public testing::TestWithParam<UploadCase> {};

// The road follows from the clamped count, the sample width and the packet size. In the full
// generator at full speed, 100 samples are 200 bytes: three packets of 64 and one of 8.
TEST_P(SequenceTest, SendsMarkerChunksAndStartInOrder) {
  const UploadCase& c = GetParam();
  SimulatedPort port(c.options);
  ASSERT_TRUE(port.is_open());
  auto record = make_record(c.count, 1, 1000);
  // Values below 200 fit in one byte, so both generators send them unchanged. The period of 200 is
  // no divisor of a chunk's length, so full chunks sent in the wrong order would show.
  for (int i = 0; i < 16000; ++i) record->BufferOut[i] = i % 200;

  const Model& model = model_of(c.generator);
  EXPECT_EQ(model.upload(port.handle(), 1, record.get()), upload_started);

  EXPECT_EQ(record->NbreData, 0);
  expect_whole_upload(port.instrument(), c.road, c.samples_sent, model.bytes_per_sample);
}

INSTANTIATE_TEST_SUITE_P(BothModels, SequenceTest, testing::ValuesIn(upload_cases));

// --- Samples on the wire ----------------------------------------------------------

class EachModel : public testing::TestWithParam<const Model*> {};

// One upload carries all the sample cases, so the expected bytes are joined in entry order. Entry
// 1000 is 0x3E8: the full generator sends E8 03, while the compact one limits it to FF. Negative
// entries are not limited to 0 but keep their low byte, so -129 gives 7F.
TEST_P(EachModel, EncodesEachEntryAsTheModelSendsIt) {
  const Model& model = *GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  auto record = make_record(static_cast<std::int32_t>(sample_cases.size()), 0, 0);
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < sample_cases.size(); ++i) {
    const SampleCase& c = sample_cases[i];
    record->BufferOut[i] = c.entry;
    if (&model == &full) {
      expected.insert(expected.end(), c.full_bytes.begin(), c.full_bytes.end());
    } else {
      expected.push_back(c.compact_byte);
    }
  }

  EXPECT_EQ(model.upload(port.handle(), 0, record.get()), upload_started);

  EXPECT_EQ(sample_bytes(port.requests()), expected);
  for (std::size_t i = 0; i < sample_cases.size(); ++i) {
    EXPECT_EQ(record->BufferOut[i], sample_cases[i].entry) << "entries are never written";
  }
}

// --- Loop in the start command ------------------------------------------------------

class LoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopTest, PutsTheRepeatModeInByteZero) {
  const LoopCase& c = GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  // Two entries are enough to reach the start command; a count of 0 would send nothing.
  auto record = make_record(2, 1, 500);

  // The Device link takes the low 8 bits of the export's Loop.
  const auto loop = static_cast<std::uint8_t>(c.loop);
  EXPECT_EQ(model_of(c.generator).upload(port.handle(), loop, record.get()), upload_started);

  // The start command is the last request of an upload, after the marker and the data.
  EXPECT_EQ(describe(port.requests().back()), c.start);
  const sim::Playback& playback = port.instrument().firmware().playback();
  EXPECT_EQ(playback.playing, c.playing);
  EXPECT_EQ(playback.repeat, c.repeat);
}

INSTANTIATE_TEST_SUITE_P(BothModels, LoopTest, testing::ValuesIn(loop_cases));

// --- No packet size, no record ----------------------------------------------------------------

TEST_P(EachModel, AsksForThePacketSizeWhenThePortHasNone) {
  const Model& model = *GetParam();
  SimulatedPort port("speed=full,reply=none");  // the open's bus-speed query goes unanswered
  ASSERT_TRUE(port.is_open());
  // Precondition of the test: the open succeeded but left the packet size unknown.
  ASSERT_EQ(device_link::LNG_BUFFER, 0);
  // Replies come back only now, after the open, so the upload's own query is the first to be
  // answered.
  port.instrument().options().reply_length = 64;
  auto record = make_record(64, 0, 0);

  EXPECT_EQ(model.upload(port.handle(), 0, record.get()), upload_started);

  EXPECT_EQ(device_link::LNG_BUFFER, 64);
  EXPECT_EQ(record->NbreData, 0);
  const auto words = transcript(port.requests());
  // Stops the test here if the log is too short, before the indexing below would run past its end.
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], "command 15/64");
  EXPECT_EQ(words[1], "read");
  EXPECT_EQ(words[2], marker);
  // The same for both models: 64 samples make 128 bytes in the full generator, sent as two packets
  // of 64, and a single packet of 64 in the compact one.
  EXPECT_EQ(words[3], "data 64");
}

TEST_P(EachModel, SendsNothingMoreWhenThePacketSizeStaysUnknown) {
  const Model& model = *GetParam();
  SimulatedPort port("reply=none");
  ASSERT_TRUE(port.is_open());
  // All three values are out of range for the full generator, and the count and Reload for the
  // compact one, so the clamping shows even though no sample is sent.
  auto record = make_record(20000, 7, 70000);

  EXPECT_EQ(model.upload(port.handle(), 1, record.get()), upload_interrupted);

  // The upload gives up after the unanswered query, before the first marker, so the instrument
  // never sees an upload begin.
  EXPECT_EQ(transcript(port.requests()), (std::vector<std::string>{"command 15/64", "read"}));
  // The clamped record shows an upload that did not get under way.
  EXPECT_EQ(record->NbreData, &model == &full ? 16000 : 10240);
  EXPECT_EQ(record->Reload, &model == &full ? 65535 : 65496);
  EXPECT_EQ(device_link::LNG_BUFFER, 0);
}

// A null record gives the same result as an empty one, and it is refused before any request goes
// out.
TEST_P(EachModel, RefusesANullRecord) {
  const Model& model = *GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());

  EXPECT_EQ(model.upload(port.handle(), 0, nullptr), nothing_to_upload);

  EXPECT_TRUE(port.requests().empty());
}

// Covers every EachModel test above, and passes pointers so that the address comparisons hold.
INSTANTIATE_TEST_SUITE_P(BothModels, EachModel, testing::Values(&full, &compact));

}  // namespace

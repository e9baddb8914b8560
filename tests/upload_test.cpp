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
#include "waveform_upload.h"

namespace {

using namespace waveform_testing;
using device_link::nothing_to_upload;
using device_link::upload_interrupted;
using device_link::upload_started;

using Upload = std::int32_t (*)(device_link::Handle, std::uint8_t, DATA_GENERATEUR*);

struct Model {
  const char* name;
  Upload upload;
  std::size_t bytes_per_sample;
};

const Model full{"full", full_generator::LanceGenerateurGen, 2};
const Model compact{"compact", compact_generator::LanceGenerateurGen, 1};

void PrintTo(const Model* model, std::ostream* out) { *out << model->name; }

// --- The record written back --------------------------------------------------

struct ClampCase {
  const Model* model;
  std::int32_t count;
  std::uint8_t time_base;
  std::int32_t reload;
  std::int32_t result;
  std::uint8_t time_base_after;
  std::int32_t reload_after;
};

void PrintTo(const ClampCase& c, std::ostream* out) {
  *out << c.model->name << " NbreData " << c.count << " BaseDeTemps " << int{c.time_base}
       << " Reload " << c.reload;
}

class ClampTest : public testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, WritesTheClampedRecordBackInPlace) {
  const ClampCase& c = GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  auto record = make_record(c.count, c.time_base, c.reload);
  record->BufferOut[0] = 77;

  EXPECT_EQ(c.model->upload(port.handle(), 0, record.get()), c.result);

  EXPECT_EQ(record->NbreData, 0);
  EXPECT_EQ(record->BaseDeTemps, c.time_base_after);
  EXPECT_EQ(record->Reload, c.reload_after);
  EXPECT_EQ(record->BufferOut[0], 77);
  if (c.result == nothing_to_upload) {
    EXPECT_TRUE(port.requests().empty());
  } else {
    // The start command carries the clamped values.
    const sim::Playback& playback = port.instrument().firmware().playback();
    EXPECT_TRUE(playback.playing);
    EXPECT_EQ(playback.reload, c.reload_after);
    if (c.model == &full) {
      EXPECT_EQ(playback.time_base, c.time_base_after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothModels, ClampTest,
    testing::Values(
        // Nothing to upload: nothing is sent, and the clamps are written back all the same.
        ClampCase{&full, 0, 7, 70000, nothing_to_upload, 2, 65535},
        ClampCase{&full, -5, 1, -5, nothing_to_upload, 1, 0},
        ClampCase{&full, INT32_MIN, 255, INT32_MAX, nothing_to_upload, 2, 65535},
        ClampCase{&full, 1, 7, -5, upload_started, 2, 0},
        ClampCase{&full, 1, 2, 65535, upload_started, 2, 65535},
        // The compact generator has no time base: BaseDeTemps is left as it is.
        ClampCase{&compact, 0, 9, 65535, nothing_to_upload, 9, 65496},
        ClampCase{&compact, -1, 9, -1, nothing_to_upload, 9, 0},
        ClampCase{&compact, INT32_MIN, 255, INT32_MAX, nothing_to_upload, 255, 65496},
        ClampCase{&compact, 1, 9, 65535, upload_started, 9, 65496},
        ClampCase{&compact, 1, 0, 65496, upload_started, 0, 65496}));

// --- The packets of a whole upload ----------------------------------------------

struct SequenceCase {
  const Model* model;
  const char* options;
  std::int32_t count;
  std::size_t samples_sent;
  std::vector<std::string> road;
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
  *out << c.model->name << " " << c.options << " NbreData " << c.count;
}

class SequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, SendsMarkerChunksAndStartInOrder) {
  const SequenceCase& c = GetParam();
  SimulatedPort port(c.options);
  ASSERT_TRUE(port.is_open());
  auto record = make_record(c.count, 1, 1000);
  for (int i = 0; i < 16000; ++i) record->BufferOut[i] = i % 200;

  EXPECT_EQ(c.model->upload(port.handle(), 1, record.get()), upload_started);

  EXPECT_EQ(record->NbreData, 0);
  expect_whole_upload(port.instrument(), c.road, c.samples_sent, c.model->bytes_per_sample);
}

INSTANTIATE_TEST_SUITE_P(
    BothModels, SequenceTest,
    testing::Values(
        // 20000 is clamped to 16000 samples: 500 chunks of 32, or 62 of 256 and one of 128.
        SequenceCase{&full, "speed=full", 20000, 16000, full_road({{500, 64}})},
        SequenceCase{&full, "speed=high", 20000, 16000, full_road({{62, 512}, {1, 256}})},
        SequenceCase{&full, "speed=high", 1, 1, full_road({{1, 2}})},
        // 10241 is clamped to 10240 samples: 160 chunks of 64, or 20 of 512.
        SequenceCase{&compact, "speed=full", 10241, 10240, compact_road({{160, 64}})},
        SequenceCase{&compact, "speed=high", 10241, 10240, compact_road({{20, 512}})},
        // No handshake: an instrument that never reports ready does not hold it up.
        SequenceCase{&compact, "speed=high,busy=forever", 700, 700,
                     compact_road({{1, 512}, {1, 188}})}));

// --- Samples on the wire ----------------------------------------------------------

class EachModel : public testing::TestWithParam<const Model*> {};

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

struct LoopCase {
  const Model* model;
  std::uint8_t loop;
  std::string start;  // as describe() gives it
  bool playing;
  bool repeat;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
  *out << c.model->name << " Loop " << int{c.loop};
}

class LoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopTest, PutsTheRepeatModeInByteZero) {
  const LoopCase& c = GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());
  auto record = make_record(2, 1, 500);

  EXPECT_EQ(c.model->upload(port.handle(), c.loop, record.get()), upload_started);

  EXPECT_EQ(describe(port.requests().back()), c.start);
  const sim::Playback& playback = port.instrument().firmware().playback();
  EXPECT_EQ(playback.playing, c.playing);
  EXPECT_EQ(playback.repeat, c.repeat);
}

INSTANTIATE_TEST_SUITE_P(
    BothModels, LoopTest,
    testing::Values(LoopCase{&full, 0, "command 2/64", true, false},
                    LoopCase{&full, 1, "command 3/64", true, true},
                    // Only 1 repeats: no value gives the code of another command
                    // (2 + Loop would give the stop code, the upload marker for
                    // 255, Visual Basic's True, and a query code for 19).
                    LoopCase{&full, 2, "command 2/64", true, false},
                    LoopCase{&full, 255, "command 2/64", true, false},
                    LoopCase{&full, 19, "command 2/64", true, false},
                    LoopCase{&full, 254, "command 2/64", true, false},
                    LoopCase{&compact, 0, "command 2/5", true, false},
                    LoopCase{&compact, 1, "command 3/5", true, true},
                    LoopCase{&compact, 2, "command 2/5", true, false},
                    LoopCase{&compact, 255, "command 2/5", true, false}));

// --- No packet size, no record ----------------------------------------------------------------

TEST_P(EachModel, AsksForThePacketSizeWhenThePortHasNone) {
  const Model& model = *GetParam();
  SimulatedPort port("speed=full,reply=none");  // the open's bus-speed query goes unanswered
  ASSERT_TRUE(port.is_open());
  ASSERT_EQ(device_link::LNG_BUFFER, 0);
  port.instrument().options().reply_length = 64;
  auto record = make_record(64, 0, 0);

  EXPECT_EQ(model.upload(port.handle(), 0, record.get()), upload_started);

  EXPECT_EQ(device_link::LNG_BUFFER, 64);
  EXPECT_EQ(record->NbreData, 0);
  const auto words = transcript(port.requests());
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], "command 15/64");
  EXPECT_EQ(words[1], "read");
  EXPECT_EQ(words[2], marker);
  EXPECT_EQ(words[3], "data 64");
}

TEST_P(EachModel, SendsNothingMoreWhenThePacketSizeStaysUnknown) {
  const Model& model = *GetParam();
  SimulatedPort port("reply=none");
  ASSERT_TRUE(port.is_open());
  auto record = make_record(20000, 7, 70000);

  EXPECT_EQ(model.upload(port.handle(), 1, record.get()), upload_interrupted);

  EXPECT_EQ(transcript(port.requests()), (std::vector<std::string>{"command 15/64", "read"}));
  // The clamped record shows an upload that did not get under way.
  EXPECT_EQ(record->NbreData, &model == &full ? 16000 : 10240);
  EXPECT_EQ(record->Reload, &model == &full ? 65535 : 65496);
  EXPECT_EQ(device_link::LNG_BUFFER, 0);
}

TEST_P(EachModel, RefusesANullRecord) {
  const Model& model = *GetParam();
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());

  EXPECT_EQ(model.upload(port.handle(), 0, nullptr), nothing_to_upload);

  EXPECT_TRUE(port.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothModels, EachModel, testing::Values(&full, &compact));

}  // namespace

// A simulated instrument used as an application uses it, for a long time and
// without a history: its memory stays the same however many requests it
// takes, and waits for ready of any length below the limit stay uninterrupted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "full.h"
#include "full/upload.h"
#include "instrument.h"
#include "kept_drivers.h"
#include "link_state.h"
#include "platform.h"
#include "port.h"
#include "protocol.h"
#include "registry.h"
#include "sim_names.h"
#include "waveform_upload.h"

namespace {

using device_link::EpCommande;
using device_link::EpGenerateur;
using device_link::EpReponse;
inline constexpr std::size_t packet_size = 512;
// The bytes of a full upload of every sample, and the chunks that carry them.
inline constexpr std::size_t waveform_bytes =
    static_cast<std::size_t>(models::full.max_samples * models::full.bytes_per_sample);
inline constexpr std::size_t chunks_per_upload = (waveform_bytes + packet_size - 1) / packet_size;

// The bytes that the process holds from malloc (and so from new), mapped ones
// included: its own, where /proc/self/statm would count an emulator's too
// (under qemu-user it tells the emulator's size).
std::int64_t allocated_bytes() {
  const struct mallinfo2 counts = ::mallinfo2();
  return static_cast<std::int64_t>(counts.uordblks + counts.hblkhd);
}

void ask_status(sim::Instrument& instrument) {
  std::array<std::uint8_t, 64> packet{device_link::status_query_code};
  instrument.bulk_write(EpCommande, packet);
  instrument.bulk_read(EpReponse, packet);
}

// What a full upload of every sample at 512-byte packets sends, without its waits.
void upload(sim::Instrument& instrument) {
  const std::array<std::uint8_t, 1> marker{device_link::upload_marker_code};
  std::array<std::uint8_t, packet_size> chunk{};
  instrument.bulk_write(EpCommande, marker);
  for (std::size_t sent = 0; sent < waveform_bytes; sent += chunk.size()) {
    chunk.fill(static_cast<std::uint8_t>(sent));
    instrument.bulk_write(EpGenerateur,
                          std::span(chunk).first(std::min(chunk.size(), waveform_bytes - sent)));
    ask_status(instrument);
  }
  instrument.bulk_write(EpCommande, marker);
  std::array<std::uint8_t, 64> start{device_link::start_repeat_code};
  instrument.bulk_write(EpCommande, start);
}

TEST(InstrumentMemory, StaysFlatAcrossAMillionRequestsAndTenThousandUploads) {
  sim::Instrument instrument(sim::Options{});
  // The first upload and queries size the buffers that every later one reuses.
  upload(instrument);
  ask_status(instrument);
  const std::uint64_t queries_before = instrument.firmware().status_queries();
  const std::int64_t before = allocated_bytes();

  for (int i = 0; i < 500'000; ++i) ask_status(instrument);  // 10^6 requests
  for (int i = 0; i < 10'000; ++i) upload(instrument);

  EXPECT_LT(allocated_bytes() - before, 1 << 20);
  EXPECT_EQ(instrument.firmware().status_queries() - queries_before,
            500'000u + 10'000u * chunks_per_upload);
  EXPECT_EQ(instrument.firmware().waveform().size(), waveform_bytes);
  EXPECT_TRUE(instrument.firmware().playback().playing);
  EXPECT_TRUE(instrument.requests().empty()) << "no history unless asked";
}

TEST(InstrumentMemory, KeepsTheHistoryOnlyWhileAsked) {
  sim::Instrument instrument(sim::Options{});
  ask_status(instrument);
  instrument.keep_history(true);
  ask_status(instrument);
  ASSERT_EQ(instrument.requests().size(), 2u);
  EXPECT_EQ(instrument.requests()[1].data.at(0), 1) << "the status byte";

  instrument.keep_history(false);
  EXPECT_TRUE(instrument.requests().empty());
  ask_status(instrument);
  EXPECT_TRUE(instrument.requests().empty());
  EXPECT_EQ(instrument.firmware().status_queries(), 3u);
}

// A program that opens names without end: beyond the limit, the instruments
// that no handle holds end, the least recently used first, and a name whose
// instrument ended starts afresh. Before, each distinct name kept its 65 KB
// for the rest of the process.
TEST(KeptInstruments, StayBoundedLeastRecentlyUsedEndingFirst) {
  const auto open = [](const std::string& name) {
    return platform::open_device(("\\\\.\\" + name).c_str());
  };
  const std::string first = unique_sim_name("first", ",status=9");
  const std::string held = unique_sim_name("held");
  const platform::Handle held_handle = open(held);
  ASSERT_NE(held_handle, platform::invalid_handle);
  const platform::Handle first_handle = open(first);
  ASSERT_NE(first_handle, platform::invalid_handle);
  sim::find_instrument(first)->options().status = 3;
  platform::close_handle(first_handle);

  std::vector<std::string> names;
  for (std::size_t i = 0; i < 8 * drivers::kept_drivers_limit; ++i) {
    names.push_back(unique_sim_name("many"));
    const platform::Handle handle = open(names.back());
    ASSERT_NE(handle, platform::invalid_handle);
    platform::close_handle(handle);
  }
  const auto alive = std::ranges::count_if(
      names, [](const std::string& name) { return sim::find_instrument(name) != nullptr; });
  EXPECT_EQ(static_cast<std::size_t>(alive), drivers::kept_drivers_limit - 1)
      << "beside the held one";
  const std::string& last = names.back();
  EXPECT_EQ(sim::find_instrument(first), nullptr) << "the least recently used idle one stays";
  EXPECT_NE(sim::find_instrument(held), nullptr) << "one that a handle holds ended";
  EXPECT_NE(sim::find_instrument(last), nullptr) << "the most recently used one ended";

  const platform::Handle again = open(first);
  ASSERT_NE(again, platform::invalid_handle);
  EXPECT_EQ(sim::find_instrument(first)->options().status, 9) << "not started afresh";
  platform::close_handle(again);
  platform::close_handle(held_handle);
}

// A busy instrument is asked for its status hundreds of thousands of times a
// second; an upload of two chunks to one busy for up to 450 ms after each
// completes, and the queries cost no memory.
class BusyInstrument : public testing::TestWithParam<int> {};

TEST_P(BusyInstrument, TakesTheWholeUpload) {
  const std::string name = unique_sim_name("busy", ",busy=" + std::to_string(GetParam()));
  device_link::LNG_BUFFER = 0;
  const std::int32_t slot = device_link::open_port(name.c_str());
  ASSERT_NE(slot, 0);
  sim::Instrument& instrument = *sim::find_instrument(name);
  auto record = std::make_unique<DATA_GENERATEUR>();
  record->NbreData = 512;  // two chunks of 256 samples
  const std::int64_t before = allocated_bytes();

  EXPECT_EQ(
      full_generator::LanceGenerateurGen(device_link::handle_from_slot(slot), 0, record.get()),
      device_link::upload_started);

  EXPECT_LT(allocated_bytes() - before, 1 << 20);
  EXPECT_EQ(record->NbreData, 0);
  EXPECT_EQ(instrument.firmware().waveform().size(), 1024u);
  EXPECT_TRUE(instrument.firmware().playback().playing);
  EXPECT_GT(instrument.firmware().status_queries(), 1'000u) << "it was busy when asked";
  EXPECT_TRUE(instrument.requests().empty());
  device_link::SetPortCloseGen(device_link::handle_from_slot(slot));
}

INSTANTIATE_TEST_SUITE_P(ForMilliseconds, BusyInstrument, testing::Values(50, 200, 450));

}  // namespace

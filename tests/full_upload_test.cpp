// The full generator's ready handshake: TestBusy on its own, and an upload that
// the instrument does not acknowledge in time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "full/upload.h"
#include "simulated_port.h"
#include "transfers.h"
#include "waveform_upload.h"

namespace {

using namespace waveform_testing;
using namespace std::chrono_literals;
using full_generator::LanceGenerateurGen;
using full_generator::TestBusy;

// The status bytes of the replies that were read.
std::vector<int> status_replies(const std::vector<sim::Request>& requests) {
  std::vector<int> replies;
  for (const sim::Request& request : requests) {
    if (request.kind == sim::RequestKind::bulk_read) {
      replies.push_back(request.data.empty() ? -1 : request.data[0]);
    }
  }
  return replies;
}

void send_sample_chunk(SimulatedPort& port) {
  std::uint8_t chunk[2] = {0x34, 0x12};
  device_link::SendPIPEGen(port.handle(), chunk, sizeof chunk, device_link::EpGenerateur);
}

TEST(TestBusy, AnswersReadyAfterOneQueryOfAReadyInstrument) {
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());

  EXPECT_EQ(TestBusy(port.handle(), 500), 1);

  EXPECT_EQ(transcript(port.requests()), status_query);
}

TEST(TestBusy, LooksAtTheTimeBeforeTheStatus) {
  SimulatedPort port;
  ASSERT_TRUE(port.is_open());

  // The reply says ready, but the limit is already reached when it arrives.
  EXPECT_EQ(TestBusy(port.handle(), 0), 0);
  EXPECT_EQ(TestBusy(port.handle(), -1), 0);

  EXPECT_EQ(status_replies(port.requests()), (std::vector<int>{1, 1}));
}

TEST(TestBusy, AsksAgainUntilTheInstrumentIsReady) {
  SimulatedPort port("busy=30,status=9");
  ASSERT_TRUE(port.is_open());
  send_sample_chunk(port);

  EXPECT_EQ(TestBusy(port.handle(), 500), 1);

  const auto& requests = port.requests();
  auto replies = status_replies(requests);
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies.back(), 9);
  replies.pop_back();
  EXPECT_THAT(replies, testing::Each(0));
  EXPECT_GE(requests.back().time - requests.front().time, 29ms);
}

class TestBusyGivesUp : public testing::TestWithParam<const char*> {};

TEST_P(TestBusyGivesUp, WhenNoReadyStatusComesWithinTheLimit) {
  SimulatedPort port(GetParam());
  ASSERT_TRUE(port.is_open());
  send_sample_chunk(port);

  const auto called = std::chrono::steady_clock::now();
  EXPECT_EQ(TestBusy(port.handle(), 20), 0);
  // Whole ticks of 1 ms: 20 of them take more than 19 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - called, 19ms);

  EXPECT_THAT(status_replies(port.requests()), testing::Each(testing::Le(0)));
}

// An unreadable reply counts as not ready.
INSTANTIATE_TEST_SUITE_P(Instruments, TestBusyGivesUp,
                         testing::Values("busy=forever", "reply=none", "link=down"));

// An instrument that never reports ready, or does so only after the 500 ms
// (10 ms after, so that the tick counter's whole milliseconds cannot blur it).
class HandshakeTimeOut : public testing::TestWithParam<const char*> {};

TEST_P(HandshakeTimeOut, EndsTheUploadAfterTheFirstChunk) {
  SimulatedPort port(std::string("speed=full,") + GetParam());
  ASSERT_TRUE(port.is_open());
  auto record = make_record(40, 7, 70000);

  const auto called = std::chrono::steady_clock::now();
  EXPECT_EQ(LanceGenerateurGen(port.handle(), 1, record.get()), device_link::upload_interrupted);
  // More than 99 ms after the marker and more than 499 ms of handshake, in whole ticks.
  EXPECT_GE(std::chrono::steady_clock::now() - called, 598ms);

  // NbreData still counts the chunk that was sent; the clamps stay written back.
  EXPECT_EQ(record->NbreData, 40);
  EXPECT_EQ(record->BaseDeTemps, 2);
  EXPECT_EQ(record->Reload, 65535);
  // The marker, its wait, one chunk, then status queries and nothing else.
  const auto& requests = port.requests();
  const auto words = transcript(requests);
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], marker);
  EXPECT_EQ(words[1], "data 64");
  for (std::size_t i = 2; i < words.size(); ++i) {
    EXPECT_EQ(words[i], status_query[(i - 2) % 2]) << "request " << i;
  }
  EXPECT_EQ(words.size() % 2, 0u);
  EXPECT_GE(gap_after(requests, 0), marker_wait_at_least);
  const sim::Firmware& firmware = port.instrument().firmware();
  EXPECT_TRUE(firmware.uploading());
  EXPECT_FALSE(firmware.playback().playing);
}

INSTANTIATE_TEST_SUITE_P(Instruments, HandshakeTimeOut,
                         testing::Values("busy=forever", "busy=510"));

}  // namespace

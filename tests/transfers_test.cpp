// Bulk transfers on the pipes of an opened instrument, and the millisecond wait.
#include "transfers.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "ondaro.h"
#include "posix.h"
#include "registry.h"
#include "sim_names.h"
#include "support.h"

namespace {

using namespace device_link;

// Tests on a simulated instrument. Each test calls open() first, with the options it needs; name_
// is then the key by which instrument() finds the device.
class Transfers : public ::testing::Test {
 protected:
  void open(std::string_view options = {}) {
    name_ = unique_sim_name("port", options);
    handle_ = handle_from_slot(SetPortOpen(test::narrow(name_).get()));
    ASSERT_GT(handle_, 0);
    // Opening sends requests of its own, so the log is emptied to let tests count from zero.
    instrument().clear_requests();
  }
  sim::Instrument& instrument() { return *sim::find_instrument(name_); }

  std::string name_;
  Handle handle_ = 0;
};

// GetPIPEGen on a command pipe would send the caller's buffer as a command,
// SendPIPEGen on the reply pipe would fill it: neither reaches the driver.
TEST_F(Transfers, AgainstThePipeTablesDirectionNothingMoves) {
  open();
  std::array<std::uint8_t, 64> packet{21};
  for (const std::uint32_t pipe : {EpCommande, EpGenerateur}) {
    ldatalenUSB = 99;
    EXPECT_EQ(GetPIPEGen(handle_, packet.data(), 64, pipe), 0u) << pipe;
    EXPECT_EQ(ldatalenUSB, 0u);
  }
  ASSERT_EQ(SendPIPEGen(handle_, packet.data(), 64, EpCommande), 1);
  instrument().clear_requests();
  packet.fill(0xEE);
  EXPECT_EQ(SendPIPEGen(handle_, packet.data(), 64, EpReponse), 0);
  EXPECT_EQ(SendPIPEGen(handle_, packet.data(), 64, 256 + EpReponse), 0);
  for (const std::uint8_t byte : packet) ASSERT_EQ(byte, 0xEE) << "nothing was read in";
  EXPECT_TRUE(instrument().requests().empty());
  EXPECT_EQ(GetPIPEGen(handle_, packet.data(), 64, EpReponse), 64u) << "the reply still waits";
  EXPECT_EQ(packet[0], 1) << "the status byte";
}

TEST_F(Transfers, OnlyTheLowEightBitsOfThePipeCount) {
  open();
  std::array<std::uint8_t, 64> packet{21};
  // 256 + 1 is 0x101, whose low byte is pipe 1; likewise 258 gives pipe 2 and 256 gives pipe 0.
  EXPECT_EQ(SendPIPEGen(handle_, packet.data(), 64, 256 + EpCommande), 1);
  EXPECT_EQ(GetPIPEGen(handle_, packet.data(), 64, 258), 64u);
  EXPECT_EQ(SendPIPEGen(handle_, packet.data(), 1, 256), 1);
  const auto& requests = instrument().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].pipe, 1u);
  EXPECT_EQ(requests[1].pipe, 2u);
  EXPECT_EQ(requests[2].pipe, 0u);
  EXPECT_EQ(btc, 0u);
}

TEST_F(Transfers, ShortReplyCountsWhatArrivedAndLeavesTheRest) {
  open(",reply=10");
  std::array<std::uint8_t, 64> packet{21};
  SendPIPEGen(handle_, packet.data(), 64, EpCommande);
  // The filler shows where the reply stops: bytes 0 to 9 are replaced, and those from 10 on must
  // still be 0xEE.
  packet.fill(0xEE);
  EXPECT_EQ(GetPIPEGen(handle_, packet.data(), 64, EpReponse), 10u);
  EXPECT_EQ(ldatalenUSB, 10u);
  EXPECT_EQ(packet[0], 1);
  for (std::size_t i = 10; i < packet.size(); ++i) EXPECT_EQ(packet[i], 0xEE) << i;
}

TEST_F(Transfers, NothingMovedIsAFailure) {
  open(",link=down");
  std::array<std::uint8_t, 64> packet{};
  EXPECT_EQ(SendPIPEGen(handle_, packet.data(), 64, EpCommande), 0);
  EXPECT_EQ(GetPIPEGen(handle_, packet.data(), 64, EpReponse), 0u);
  // With the link up again, the zero length is the only reason left for the next send to fail.
  instrument().options().link_up = true;
  EXPECT_EQ(SendPIPEGen(handle_, packet.data(), 0, EpCommande), 0) << "length 0 moves nothing";
  EXPECT_EQ(instrument().requests().size(), 3u) << "each was still sent to the driver";
}

TEST_F(Transfers, PipesThatTheTableDoesNotListReachNoDriver) {
  open();
  std::array<std::uint8_t, 64> packet{};
  // 3 is the first number past the three pipes, and 16 would turn into the listed pipe 0 if only
  // four bits were kept.
  for (std::uint32_t pipe : {3u, 15u, 16u, 255u}) {
    // A stale count from an earlier transfer: a refused read must return 0, not this leftover.
    ldatalenUSB = 64;
    EXPECT_EQ(SendPIPEGen(handle_, packet.data(), 64, pipe), 0) << pipe;
    EXPECT_EQ(GetPIPEGen(handle_, packet.data(), 64, pipe), 0u) << pipe;
  }
  EXPECT_TRUE(instrument().requests().empty());
}

TEST(TransfersBeforeOpen, AnEmptyPipeTableListsNoPipe) {
  // The table is global, so a test that opened a port earlier in the same process would leave its
  // pipes listed.
  usbII.fill(0);  // as at load
  std::array<std::uint8_t, 4> data{};
  EXPECT_EQ(SendPipe(1, data.data(), 4, EpGenerateur), 0);
}

TEST(WaitTempo, WaitsAtLeastTheTime) {
  using std::chrono::steady_clock;
  const auto start = steady_clock::now();
  WaitTempo(0);
  WaitTempo(30);
  // Only the lower bound is checked, since a busy machine can stretch a wait by any amount.
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(30));
}

// A wait that started counting in the middle of a tick would come up short by
// the part of the tick already gone, on almost every one of these.
TEST(WaitTempo, NoWaitIsShorterThanAskedWhereverInATickItStarts) {
  using std::chrono::steady_clock;
  // Each wait starts wherever the last one ended, so the ten starts can fall at different points
  // in a tick.
  for (int wait = 0; wait < 10; ++wait) {
    const auto start = steady_clock::now();
    WaitTempo(3);
    EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(3)) << "wait " << wait;
  }
}

TEST(WaitTempo, AcrossTheWrapOfTheTickCounter) {
  using std::chrono::steady_clock;
  posix_platform::shift_tick_count(0xFFFFFFF0u - tick_count());  // 16 ms before the wrap
  const std::uint32_t before = tick_count();
  const auto start = steady_clock::now();
  WaitTempo(40);
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_LT(tick_count(), before) << "the counter wrapped during the wait";
  EXPECT_GE(ticks_since(before), 40u) << "the ready handshake's count across the wrap";
}

// A clock that moves by `step` microseconds at each reading, from `next`.
struct SteppedClock {
  std::uint64_t next = 0;
  std::uint64_t step = 0;
  int readings = 0;
} stepped;

std::uint64_t stepped_reading() {
  ++stepped.readings;
  const std::uint64_t reading = stepped.next;
  stepped.next += stepped.step;
  return reading;
}

class OnASteppedClock : public ::testing::Test {
 protected:
  void SetUp() override { posix_platform::replace_clock(stepped_reading); }
  void TearDown() override { posix_platform::replace_clock(nullptr); }
};

// The first reading stands for any moment of its microsecond, so a wait ends at
// the first reading more than `ms` whole milliseconds after it, and not later.
TEST_F(OnASteppedClock, AWaitEndsAtTheFirstReadingPastItsTime) {
  struct Case {
    std::uint32_t ms;
    std::uint64_t start;
    std::uint64_t step;
    int readings;
  };
  const Case cases[] = {
      {0, 5, 1000, 1},                              // one reading and no wait
      {1, 0, 1, 1 + 1001},                          // 1001 us is the first reading past 1 ms
      {3, 999, 7, 1 + 429},                         // 3003 us
      {100, 500, 1000, 1 + 101},                    // a millisecond step: 101 ms, never 100
      {40, ~std::uint64_t{0} - 2000, 997, 1 + 41},  // across the wrap of the count
  };
  for (const Case& c : cases) {
    stepped = {c.start, c.step, 0};
    WaitTempo(c.ms);
    EXPECT_EQ(stepped.readings, c.readings) << c.ms << " ms in steps of " << c.step << " us";
  }
}

TEST_F(OnASteppedClock, TheTickCounterIsTheCountsWholeMillisecondsIn32Bits) {
  struct Case {
    std::uint64_t microseconds;
    std::uint32_t ticks;
  };
  const Case cases[] = {
      {999, 0},
      {1000, 1},
      {4294967295999, 4294967295u},
      {4294967296000 + 5999, 5},
  };
  for (const Case& c : cases) {
    stepped = {c.microseconds, 0, 0};
    EXPECT_EQ(tick_count(), c.ticks) << c.microseconds;
  }
  stepped = {4294967290000, 0, 0};
  const std::uint32_t before = tick_count();
  stepped.next += 12000;
  EXPECT_EQ(ticks_since(before), 12u) << "across the wrap";
}

}  // namespace

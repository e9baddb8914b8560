// The raw transfers of each DLL through the relay driver.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "dll_test.h"

namespace {

using sim::RequestKind;

// A length-prefixed block: the byte count, then the data.
struct Block {
  // Goes in as the number of bytes to move and is rewritten by the Get calls with what moved; it
  // must stay within the 1000 bytes of data.
  std::uint32_t count;
  std::array<std::uint8_t, 1000> data;
};

class RawTransfers : public wine_test::BothDlls {};

TEST_P(RawTransfers, EachFlavourMovesTheBytesInThePipesDirectionAndNoOther) {
  // Called once per set of exports, so the exact request total below needs open() to give an
  // instrument with an empty history each time.
  auto check_flavour = [&](const char* flavour, auto send, auto get) {
    SCOPED_TRACE(flavour);
    sim::Instrument& instrument = open();
    std::array<std::uint8_t, 3> samples{0x10, 0x20, 0x30};
    EXPECT_EQ(send(handle_, samples.data(), 3, 0), 1);
    // A status query by hand, then the same with the names swapped: against
    // the pipe table's directions, GetPipe on the command pipe and SendPipe on
    // the reply pipe move nothing and fail.
    std::array<std::uint8_t, 64> packet{21};
    EXPECT_EQ(send(handle_, packet.data(), 64, 1), 1);
    packet.fill(0xEE);
    EXPECT_EQ(get(handle_, packet.data(), 64, 2), 64);
    EXPECT_EQ(packet[0], 1) << "the status byte";
    // Clears the status byte 1 left by the good read, so that a stale reply cannot pass for an
    // untouched buffer.
    packet.fill(0xEE);
    EXPECT_EQ(get(handle_, packet.data(), 64, 1), 0);
    EXPECT_EQ(send(handle_, packet.data(), 64, 2), 0);
    EXPECT_EQ(packet[0], 0xEE) << "nothing was read into the buffer";

    const auto& requests = instrument.requests();
    // Five calls but three requests: the two swapped ones fail without reaching the instrument's
    // history.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, RequestKind::bulk_write);
    EXPECT_EQ(requests[0].pipe, 0u);
    EXPECT_EQ(requests[0].data, std::vector<std::uint8_t>(samples.begin(), samples.end()));
    const RequestKind directions[] = {RequestKind::bulk_write, RequestKind::bulk_read};
    for (std::size_t i = 1; i < requests.size(); ++i) {
      // Request 0 was the samples, so request 1 pairs with directions[0], the write, and request 2
      // with directions[1], the read.
      EXPECT_EQ(requests[i].kind, directions[i - 1]) << i;
      EXPECT_EQ(requests[i].length, 64u) << i;
    }
    close();
  };
  check_flavour("VB", dll().SendPipe, dll().GetPipe);
  check_flavour("C", dll()._SendPipe, dll()._GetPipe);
}

TEST_P(RawTransfers, ShortReplyCountsWhatArrivedAndLeavesTheRest) {
  open("reply=10");
  std::array<std::uint8_t, 64> packet{21};
  dll().SendPipe(handle_, packet.data(), 64, 1);
  packet.fill(0xEE);
  EXPECT_EQ(dll().GetPipe(handle_, packet.data(), 64, 2), 10);
  EXPECT_EQ(packet[0], 1);
  // Of the 64 bytes asked for, 10 arrive, so bytes 10 to 63 must still hold the fill.
  for (std::size_t i = 10; i < packet.size(); ++i) EXPECT_EQ(packet[i], 0xEE) << i;

  auto block = std::make_unique<Block>();
  block->data.fill(0xEE);
  block->data[0] = 21;
  block->count = 64;
  EXPECT_EQ(dll().SendUSBDataX(handle_, block.get(), 1), 1);
  EXPECT_EQ(block->count, 64u) << "SendUSBDataX leaves the count";
  // The count left at 64 by the send is the length asked for here, and comes back as 10. The block
  // needs no refill: only data[0] differs from 0xEE, and the reply turns its 21 into 1.
  EXPECT_EQ(dll()._GetUSBDataX(handle_, block.get(), 2), 10);
  EXPECT_EQ(block->count, 10u);
  EXPECT_EQ(block->data[0], 1);
  for (std::size_t i = 10; i < 64; ++i) EXPECT_EQ(block->data[i], 0xEE) << i;
}

TEST_P(RawTransfers, ABlockGoesOutWholeInOneRequest) {
  sim::Instrument& instrument = open();
  auto block = std::make_unique<Block>();
  block->count = 1000;
  for (std::size_t i = 0; i < block->data.size(); ++i) {
    // The pattern wraps every 256 bytes, so data[999] is 231; a lost or shifted piece shows in the
    // comparison.
    block->data[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(dll()._SendUSBDataX(handle_, block.get(), 0), 1);
  EXPECT_EQ(block->count, 1000u);
  // Unlike GetPipe, the block call follows the pipe's own direction: on pipe 0 it writes the block
  // out a second time, hence two equal bulk writes below.
  EXPECT_EQ(dll().GetUSBDataX(handle_, block.get(), 0), 1000) << "sent, and counted";
  EXPECT_EQ(block->count, 1000u);
  const auto& requests = instrument.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const sim::Request& request : requests) {
    EXPECT_EQ(request.kind, RequestKind::bulk_write);
    EXPECT_EQ(request.pipe, 0u);
    EXPECT_EQ(request.data, std::vector<std::uint8_t>(block->data.begin(), block->data.end()));
  }
}

TEST_P(RawTransfers, OnlyTheLowEightBitsOfThePipeCount) {
  sim::Instrument& instrument = open();
  std::array<std::uint8_t, 64> packet{21};
  // 257 is 0x101, so its low byte selects pipe 1; likewise 258 selects pipe 2 and 256 pipe 0.
  EXPECT_EQ(dll().SendPipe(handle_, packet.data(), 64, 257), 1);
  EXPECT_EQ(dll()._GetPipe(handle_, packet.data(), 64, 258), 64);
  auto block = std::make_unique<Block>();
  block->count = 4;
  EXPECT_EQ(dll().SendUSBDataX(handle_, block.get(), 256), 1);
  const auto& requests = instrument.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].pipe, 1u);
  EXPECT_EQ(requests[1].pipe, 2u);
  EXPECT_EQ(requests[1].kind, RequestKind::bulk_read);
  EXPECT_EQ(requests[2].pipe, 0u);
}

TEST_P(RawTransfers, NothingMovedIsAFailure) {
  sim::Instrument& instrument = open("link=down");
  std::array<std::uint8_t, 64> packet{};
  EXPECT_EQ(dll().SendPipe(handle_, packet.data(), 64, 1), 0);
  EXPECT_EQ(dll().GetPipe(handle_, packet.data(), 64, 2), 0);
  auto block = std::make_unique<Block>();
  block->count = 64;
  EXPECT_EQ(dll()._SendUSBDataX(handle_, block.get(), 1), 0);
  // A failed send keeps the caller's count, while a failed get sets it to 0.
  EXPECT_EQ(block->count, 64u);
  EXPECT_EQ(dll()._GetUSBDataX(handle_, block.get(), 2), 0);
  EXPECT_EQ(block->count, 0u);
  // With the link back up, the zero length is the only reason left for the next two calls to
  // return 0.
  instrument.options().link_up = true;
  EXPECT_EQ(dll().SendPipe(handle_, packet.data(), 0, 1), 0) << "length 0 moves nothing";
  // The count is still 0 from the failed read above, so this too is a transfer of length 0.
  EXPECT_EQ(dll().GetUSBDataX(handle_, block.get(), 1), 0);
  // Four requests with the link down and two of length 0: the history keeps failed requests as
  // well.
  EXPECT_EQ(instrument.requests().size(), 6u) << "each was still sent to the driver";
}

ONDARO_INSTANTIATE_FOR_BOTH_DLLS(RawTransfers);

}  // namespace

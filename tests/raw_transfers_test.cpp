#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link_state.h"
#include "ondaro.h"
#include "port.h"
#include "registry.h"
#include "sim_names.h"
#include "support.h"
#include "transfers.h"

namespace {

using device_link::EpCommande;
using device_link::EpGenerateur;
using device_link::EpReponse;

// The directions a form moves in: the block forms go the pipe table's way on
// any pipe, SendPipe only out and GetPipe only in.
enum class Way { either, out, in };

// The eight raw exports behind one shape: a buffer form passes the data and
// its length, a block form a length-prefixed block built from them.
struct Form {
  const char* name;
  bool block;
  bool counts;  // the result is the bytes moved, not 1 or 0
  Way way;
  std::int32_t (*buffer_call)(std::int32_t, void*, std::uint32_t, std::int32_t);
  std::int32_t (*block_call)(std::int32_t, void*, std::int32_t);
};

const Form forms[] = {
    {"SendPipe", false, false, Way::out, SendPipe, nullptr},
    {"_SendPipe", false, false, Way::out, _SendPipe, nullptr},
    {"GetPipe", false, true, Way::in, GetPipe, nullptr},
    {"_GetPipe", false, true, Way::in, _GetPipe, nullptr},
    {"SendUSBDataX", true, false, Way::either, nullptr, SendUSBDataX},
    {"_SendUSBDataX", true, false, Way::either, nullptr, _SendUSBDataX},
    {"GetUSBDataX", true, true, Way::either, nullptr, GetUSBDataX},
    {"_GetUSBDataX", true, true, Way::either, nullptr, _GetUSBDataX},
};

// The forms that move on a pipe going `way` (out or in).
std::vector<Form> forms_going(Way way) {
  std::vector<Form> going;
  std::copy_if(std::begin(forms), std::end(forms), std::back_inserter(going),
               [way](const Form& form) { return form.way == Way::either || form.way == way; });
  return going;
}

// The pipes of the simulated instrument's table, by the way they go.
std::int32_t pipe_going(Way way) { return way == Way::out ? EpGenerateur : EpReponse; }

// For a buffer form the count is simply what transfer put there, since those exports are not told
// where it is.
struct Outcome {
  std::int32_t result;
  std::vector<std::uint8_t> data;  // the caller's bytes afterwards
  std::uint32_t block_count;       // the block's byte count afterwards (block forms)
};

Outcome transfer(const Form& form, std::int32_t slot, const std::vector<std::uint8_t>& data,
                 std::int32_t pipe) {
  // The data behind a byte count, so that the buffer forms get an address even
  // for no data.
  const auto length = static_cast<std::uint32_t>(data.size());
  // Five bytes of data make nine here: the count 5 in the first four, the data from offset 4.
  // Without data the address at offset 4 is the end of the vector, still not null, so the call is
  // not refused as one with a null address.
  std::vector<std::uint8_t> block(4 + data.size());
  test::set_block_count(block.data(), length);
  std::copy(data.begin(), data.end(), block.begin() + 4);
  const std::int32_t result = form.block ? form.block_call(slot, block.data(), pipe)
                                         : form.buffer_call(slot, block.data() + 4, length, pipe);
  return {result, {block.begin() + 4, block.end()}, test::block_count(block.data())};
}

class RawTransfers : public ::testing::Test {
 protected:
  // A port on an instrument of its own, with `options` after its name.
  std::int32_t open(const std::string& options = "") {
    // A new name means a new instrument, with the options as the rest of the name: ",status=7"
    // makes it answer with status 7.
    name_ = unique_sim_name("raw", options);
    const std::int32_t slot = device_link::open_port(name_.c_str());
    // An ASSERT_ needs a function that returns nothing, so this one has to be an EXPECT_.
    EXPECT_NE(slot, 0);
    instrument().clear_requests();
    return slot;
  }
  // Looked up by the latest name at each call, so a test must have opened a port before it.
  sim::Instrument& instrument() { return *sim::find_instrument(name_); }
  void ask_status(std::int32_t slot) {
    // The code goes in the first byte and the rest is zero. Clearing the log after sending leaves
    // the read that follows as the one request a test sees.
    std::uint8_t query[64] = {device_link::status_query_code};
    ASSERT_EQ(SendPipe(slot, query, sizeof query, EpCommande), 1);
    instrument().clear_requests();
  }

  std::string name_;
};

TEST_F(RawTransfers, EveryFormThatGoesOutSendsOnAnOutPipe) {
  const std::int32_t slot = open();
  for (const Form& form : forms_going(Way::out)) {
    SCOPED_TRACE(form.name);
    instrument().clear_requests();
    const Outcome outcome = transfer(form, slot, {1, 2, 3, 4, 5}, EpGenerateur);
    EXPECT_EQ(outcome.result, form.counts ? 5 : 1);
    EXPECT_EQ(outcome.block_count, 5u);
    ASSERT_EQ(instrument().requests().size(), 1u);
    const sim::Request& request = instrument().requests()[0];
    EXPECT_EQ(request.kind, sim::RequestKind::bulk_write);
    EXPECT_EQ(request.pipe, EpGenerateur);
    EXPECT_EQ(request.data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  }
}

TEST_F(RawTransfers, EveryFormThatGoesInReceivesOnAnInPipeAndPipe258IsPipe2) {
  const std::int32_t slot = open(",status=7");
  for (const Form& form : forms_going(Way::in)) {
    for (const std::int32_t pipe : {2, 258}) {
      SCOPED_TRACE(std::string(form.name) + " on pipe " + std::to_string(pipe));
      ask_status(slot);
      const Outcome outcome = transfer(form, slot, std::vector<std::uint8_t>(64, 0xEE), pipe);
      EXPECT_EQ(outcome.result, form.counts ? 64 : 1);
      EXPECT_EQ(outcome.data[0], 7);
      EXPECT_EQ(outcome.block_count, 64u);
      ASSERT_EQ(instrument().requests().size(), 1u);
      EXPECT_EQ(instrument().requests()[0].kind, sim::RequestKind::bulk_read);
      EXPECT_EQ(instrument().requests()[0].pipe, EpReponse);
    }
  }
}

// A read against the pipe table would send the caller's buffer, a write would
// fill it: the plain forms move nothing there and reach no driver.
TEST_F(RawTransfers, PlainFormsAgainstThePipesDirectionMoveNothing) {
  const std::int32_t slot = open(",status=7");
  for (const Form& form : forms) {
    if (form.way == Way::either) continue;
    const Way against = form.way == Way::out ? Way::in : Way::out;
    for (const std::int32_t pipe : {pipe_going(against), pipe_going(against) + 256}) {
      SCOPED_TRACE(std::string(form.name) + " on pipe " + std::to_string(pipe));
      ask_status(slot);
      device_link::ldatalenUSB = 99;
      const Outcome outcome = transfer(form, slot, std::vector<std::uint8_t>(64, 0xEE), pipe);
      EXPECT_EQ(outcome.result, 0);
      EXPECT_EQ(outcome.data, std::vector<std::uint8_t>(64, 0xEE));
      EXPECT_EQ(device_link::ldatalenUSB, 0u);
      EXPECT_TRUE(instrument().requests().empty());
    }
  }
}

TEST_F(RawTransfers, LengthZeroIsStillOneRequestAndCountsAsFailed) {
  const std::int32_t slot = open();
  for (const Way way : {Way::out, Way::in}) {
    const std::int32_t pipe = pipe_going(way);
    for (const Form& form : forms_going(way)) {
      SCOPED_TRACE(std::string(form.name) + " on pipe " + std::to_string(pipe));
      if (way == Way::in) ask_status(slot);
      instrument().clear_requests();
      const Outcome outcome = transfer(form, slot, {}, pipe);
      EXPECT_EQ(outcome.result, 0);
      EXPECT_EQ(outcome.block_count, 0u);
      ASSERT_EQ(instrument().requests().size(), 1u);
      EXPECT_EQ(instrument().requests()[0].length, 0u);
    }
  }
}

TEST_F(RawTransfers, ShortReplyCountsAsDoneAndLeavesTheRestOfTheData) {
  const std::int32_t slot = open(",reply=10,status=7");
  for (const Form& form : forms_going(Way::in)) {
    SCOPED_TRACE(form.name);
    ask_status(slot);
    const Outcome outcome = transfer(form, slot, std::vector<std::uint8_t>(64, 0xEE), EpReponse);
    EXPECT_EQ(outcome.result, form.counts ? 10 : 1);
    EXPECT_EQ(outcome.data[0], 7);
    EXPECT_EQ(std::vector<std::uint8_t>(outcome.data.begin() + 10, outcome.data.end()),
              std::vector<std::uint8_t>(54, 0xEE));
    // Only GetUSBDataX writes the count back; SendUSBDataX leaves it alone.
    if (form.block) {
      EXPECT_EQ(outcome.block_count, form.counts ? 10u : 64u);
    }
  }
}

TEST_F(RawTransfers, FailedTransferGivesZeroAndGetUSBDataXWritesIt) {
  const std::int32_t slot = open(",link=down");
  for (const Form& form : forms) {
    for (const std::int32_t pipe : {0, 2, 5}) {  // pipe 5 is not in the table: nothing is sent
      SCOPED_TRACE(std::string(form.name) + " on pipe " + std::to_string(pipe));
      const Way way = pipe == 0 ? Way::out : Way::in;
      if (pipe != 5 && form.way != Way::either && form.way != way) continue;
      instrument().clear_requests();
      const Outcome outcome = transfer(form, slot, {1, 2, 3}, pipe);
      EXPECT_EQ(outcome.result, 0);
      if (form.block) {
        EXPECT_EQ(outcome.block_count, form.counts ? 0u : 3u);
      }
      EXPECT_EQ(instrument().requests().size(), pipe == 5 ? 0u : 1u);
    }
  }
}

// One buffer serves both ways: the query code in its first byte is overwritten by the status, 42.
// The exports take the slot, while IsBusyGen wants the handle behind it.
TEST_F(RawTransfers, StatusQueryByHandReadsTheStatusByteAsIsBusyDoes) {
  const std::int32_t slot = open(",status=42");
  std::uint8_t buffer[64] = {device_link::status_query_code};
  EXPECT_EQ(SendPipe(slot, buffer, sizeof buffer, EpCommande), 1);
  EXPECT_EQ(GetPipe(slot, buffer, sizeof buffer, EpReponse), 64);
  EXPECT_EQ(buffer[0], 42);
  EXPECT_EQ(device_link::IsBusyGen(device_link::handle_from_slot(slot)), 42);
}

TEST_F(RawTransfers, BlockGoesAsOneRequestWhateverThePacketSize) {
  for (const char* speed : {",speed=full", ",speed=high"}) {
    SCOPED_TRACE(speed);
    const std::int32_t slot = open(speed);
    EXPECT_EQ(device_link::LNG_BUFFER, std::string(speed) == ",speed=full" ? 64 : 512);
    // More than either packet size: 1000 bytes would be 16 pieces at 64 bytes or 2 at 512 if the
    // export split them.
    std::vector<std::uint8_t> data(1000);
    // The values wrap at 256, so i = 20 gives 260 - 256 = 4. Neighbouring packets of 64 bytes
    // differ, so a lost or repeated one would change the data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    const Outcome outcome = transfer(forms[4], slot, data, EpGenerateur);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.block_count, 1000u);
    ASSERT_EQ(instrument().requests().size(), 1u);
    EXPECT_EQ(instrument().requests()[0].length, 1000u);
    EXPECT_EQ(instrument().requests()[0].count, 1000u);
    EXPECT_EQ(instrument().requests()[0].data, data);
  }
}

TEST_F(RawTransfers, LengthBeyondOneRequestGoesUnchangedAndTheCountTellsWhatMoved) {
  const std::int32_t slot = open();
  for (const Form& form : forms_going(Way::out)) {
    SCOPED_TRACE(form.name);
    instrument().clear_requests();
    const Outcome outcome = transfer(form, slot, std::vector<std::uint8_t>(70000, 1), EpGenerateur);
    EXPECT_EQ(outcome.result, form.counts ? 65536 : 1);
    if (form.block) {
      EXPECT_EQ(outcome.block_count, form.counts ? 65536u : 70000u);
    }
    ASSERT_EQ(instrument().requests().size(), 1u);
    EXPECT_EQ(instrument().requests()[0].length, 70000u);
    EXPECT_EQ(instrument().requests()[0].count, 65536u);
  }
}

// One export from each pair. The buffer forms refuse in spite of a length of 8, and the block
// forms cannot read a length at all, since it would be in the missing block.
TEST_F(RawTransfers, NullAddressIsRefusedWithoutARequest) {
  const std::int32_t slot = open();
  EXPECT_EQ(SendPipe(slot, nullptr, 8, EpGenerateur), 0);
  EXPECT_EQ(_GetPipe(slot, nullptr, 8, EpReponse), 0);
  EXPECT_EQ(SendUSBDataX(slot, nullptr, EpGenerateur), 0);
  EXPECT_EQ(_GetUSBDataX(slot, nullptr, EpReponse), 0);
  EXPECT_TRUE(instrument().requests().empty());
}

}  // namespace

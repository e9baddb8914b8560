// Opening, closing and the three queries, through the exports of both flavours.
#include "port.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "link_state.h"
#include "ondaro.h"
#include "open_requests.h"
#include "port_cases.h"
#include "posix.h"
#include "registry.h"
#include "sim_names.h"
#include "support.h"

namespace {

using namespace port_testing;
using device_link::LNG_BUFFER;
using sim::RequestKind;

// An unknown name ends the test with an exception, where a null reference would be undefined
// behaviour. The port must have been opened under this name first.
sim::Instrument& instrument(const std::string& name) {
  sim::Instrument* found = sim::find_instrument(name);
  if (found == nullptr) throw std::runtime_error("no instrument " + name);
  return *found;
}

// The temporary string lives until the end of the whole expression, so its pointer is valid during
// the call but not after it.
std::int32_t open_vb(const std::string& name) { return SetPortOpen(test::narrow(name).get()); }

// Each char becomes one UTF-16 unit, which is right for ASCII names such as those the simulator
// uses here.
std::int32_t open_c(const std::string& name) {
  return _SetPortOpen(test::wide(std::u16string(name.begin(), name.end())).get());
}

// Runs once per flavour, each time with a new name, so the second round checks a request log that
// the first has not touched.
TEST(PortOpen, ReadsPipeTableDescriptorAndPacketSize) {
  for (auto open : {open_vb, open_c}) {
    const std::string name = unique_sim_name("port");
    const std::int32_t handle = open(name);
    ASSERT_GT(handle, 0);
    // An ASSERT_ inside a helper leaves the helper and not the test; this wrapper stops the test
    // when the helper fails fatally.
    ASSERT_NO_FATAL_FAILURE(test::expect_open_requests(instrument(name).requests()));

    EXPECT_EQ(ezusb::pipe_count(device_link::usbII.data()), 3u);
    // Bit 7 of an endpoint address marks the IN direction, so 0x81 is endpoint 1 towards the host.
    EXPECT_EQ(ezusb::endpoint_address(device_link::usbII.data(), 2), 0x81);
    // A USB device descriptor begins with its length, 18, and its type, 1.
    EXPECT_EQ(device_link::usbDD[0], 18);
    EXPECT_EQ(device_link::usbDD[1], 1);
    EXPECT_EQ(LNG_BUFFER, 512);
    EXPECT_EQ(SetPortClose(handle), 1);
  }
}

// Bulk packets hold 64 bytes at full speed and 512 at high speed. LNG_BUFFER is one variable for
// all ports, so it is checked for the first port before the second open overwrites it.
TEST(PortOpen, BusSpeedSetsPacketSize) {
  const std::int32_t full = open_vb(unique_sim_name("port", ",speed=full"));
  EXPECT_EQ(LNG_BUFFER, 64);
  EXPECT_EQ(DefineUSB(full), 64);
  EXPECT_EQ(_DefineUSB(full), 64);
  const std::int32_t high = open_vb(unique_sim_name("port", ",speed=high"));
  EXPECT_EQ(DefineUSB(high), 512);
  EXPECT_EQ(_DefineUSB(high), 512);
}

TEST(PortOpen, SilentFirmwareStillOpensAndKeepsPacketSize) {
  // The variable outlives a test, so an earlier open in the same process could have left 64 or 512
  // in it.
  LNG_BUFFER = 0;  // as a freshly loaded library has it, whatever ran before
  const std::int32_t silent = open_vb(unique_sim_name("port", ",reply=none"));
  ASSERT_GT(silent, 0);
  EXPECT_EQ(LNG_BUFFER, 0) << "a silent instrument leaves the packet size unknown";
  EXPECT_EQ(DefineUSB(silent), 0);

  // Sets the packet size to 64, so that the failed query of the next port has a value to preserve.
  // That port's own query gives 0 while LNG_BUFFER still describes this one.
  const std::int32_t full = open_vb(unique_sim_name("port", ",speed=full"));
  ASSERT_GT(full, 0);
  const std::int32_t down = open_vb(unique_sim_name("port", ",link=down"));
  ASSERT_GT(down, 0);
  EXPECT_EQ(_DefineUSB(down), 0);
  EXPECT_EQ(LNG_BUFFER, 64) << "a failed query keeps the previous packet size";
}

// A refused name gives 0, which is no valid handle. Beginning with sim is not enough: a name whose
// options the simulator rejects opens nothing either.
TEST(PortOpen, RefusesNamesThatOpenNothing) {
  for (const std::string& name : {std::string(), std::string("nothing-here"),
                                  std::string("sim,colour=red"), std::string("sim,status=0")}) {
    EXPECT_EQ(open_vb(name), 0) << name;
    EXPECT_EQ(open_c(name), 0) << name;
  }
  EXPECT_EQ(SetPortOpen(nullptr), 0);
  EXPECT_EQ(_SetPortOpen(nullptr), 0);
}

// A simulated instrument's name of any length from 10 characters on.
std::string name_of_length(std::size_t length) {
  // The prefix has 9 characters, so a length of 51 gives 42 zeros after it. A length below 9 would
  // wrap round to a huge count.
  return "sim,busy=" + std::string(length - 9, '0');
}

// The two exports share one limit, tested from both sides: 51 characters open, 52 do not. The
// lookup afterwards shows that the long name was refused, not cut short and opened.
TEST(PortOpen, NameLengthLimits) {
  const std::string longest = name_of_length(51);
  EXPECT_GT(open_vb(longest), 0);
  EXPECT_GT(open_c(longest), 0);

  const std::string too_long = name_of_length(52);
  EXPECT_EQ(open_vb(too_long), 0);
  EXPECT_EQ(open_c(too_long), 0);
  EXPECT_EQ(sim::find_instrument(too_long), nullptr) << "nothing was opened";
}

// The function under the exports has a limit of its own, three characters higher than theirs. It
// returns success and passes the handle through the pointer, hence the marker value 12345 to show
// that a refusal writes nothing.
TEST(PortOpen, OpenDeviceGenTakesAtMost54Characters) {
  const std::string fifty_four = name_of_length(54);
  device_link::Handle handle = 0;
  EXPECT_EQ(device_link::OpenDeviceGen(&handle, fifty_four.c_str()), 1);
  EXPECT_GT(handle, 0);

  const std::string fifty_five = name_of_length(55);
  device_link::Handle untouched = 12345;
  EXPECT_EQ(device_link::OpenDeviceGen(&untouched, fifty_five.c_str()), 0);
  EXPECT_EQ(untouched, 12345) << "the handle is not written";
  EXPECT_EQ(sim::find_instrument(fifty_five), nullptr) << "no open was tried";
}

TEST(PortOpen, ReopeningReachesTheSameInstrumentAndEvent) {
  const std::string name = unique_sim_name("port");
  const std::int32_t first = open_vb(name);
  const platform::EventHandle event = device_link::hEventObject;
  EXPECT_NE(event, 0u);
  EXPECT_EQ(device_link::ovUSB.event, event);
  const std::int32_t second = open_c(name);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);
  // One open makes four requests, so eight in a single log prove that both handles lead to the
  // same instrument, across the two flavours.
  EXPECT_EQ(instrument(name).requests().size(), 8u) << "both opens reached one instrument";
  EXPECT_EQ(device_link::hEventObject, event);
  // The event of the first open serves the second too; another one per open would raise the count.
  EXPECT_EQ(posix_platform::events_created(), 1u);
  EXPECT_TRUE(posix_platform::event_signalled(event));
}

// Closing reports 1 for a handle closed before, for 0, for -1 and for the number 999, so its
// result says nothing about whether a port was open. The query after the first close is what shows
// that the handle is dead.
TEST(PortClose, AlwaysOneAndTheHandleIsGone) {
  const std::int32_t handle = open_vb(unique_sim_name("port"));
  ASSERT_GT(handle, 0);
  EXPECT_EQ(_SetPortClose(handle), 1);
  EXPECT_EQ(DefineUSB(handle), 0) << "a closed handle reaches no instrument";
  EXPECT_EQ(SetPortClose(handle), 1);
  EXPECT_EQ(SetPortClose(0), 1);
  EXPECT_EQ(SetPortClose(-1), 1);
  EXPECT_EQ(_SetPortClose(999), 1);
}

// A number given out again at once would let an old handle drive somebody else's port. The log is
// cleared after the open, so whatever is in it later comes from the stale handle.
TEST(PortClose, AStaleHandleReachesNoLaterInstrument) {
  const std::int32_t stale = open_vb(unique_sim_name("port"));
  ASSERT_GT(stale, 0);
  EXPECT_EQ(SetPortClose(stale), 1);
  const std::string name = unique_sim_name("port");
  const std::int32_t next = open_vb(name);
  ASSERT_GT(next, 0);
  EXPECT_NE(next, stale);

  instrument(name).clear_requests();
  EXPECT_EQ(DefineUSB(stale), 0);
  EXPECT_EQ(_IsBusy(stale), 0);
  EXPECT_TRUE(instrument(name).requests().empty()) << "the stale handle drove the new instrument";
  EXPECT_EQ(DefineUSB(next), 512);
}

TEST(PortClose, FreedNumbersComeBackAfterARoundOfTheTable) {
  const std::string name = unique_sim_name("port");
  const std::int32_t held = open_vb(name);
  ASSERT_GT(held, 0);

  // Open and close until a number comes back: every free number once, in turn.
  std::set<std::int32_t> given;
  // Zero stands for "none yet", which works because valid handles are positive. With 1 held and 2,
  // 3 and 4 free, the loop sees 2, 3, 4 and ends when 2 comes back.
  std::int32_t first = 0;
  for (;;) {
    const std::int32_t handle = open_vb(name);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(SetPortClose(handle), 1);
    // Tested before the insert below, which would otherwise report the expected return of the
    // first number as a duplicate.
    if (handle == first) break;
    if (first == 0) first = handle;
    EXPECT_NE(handle, held);
    EXPECT_TRUE(given.insert(handle).second) << handle << " came back before the round ended";
    // Ends the test if the numbers never repeat; the loop has no other bound.
    ASSERT_LT(given.size(), 1000u);
  }

  // Fill the table: the open beyond it fails; the one number freed is the next given.
  std::vector<std::int32_t> open = {held};
  for (;;) {
    const std::int32_t handle = open_vb(name);
    if (handle == 0) break;
    open.push_back(handle);
    ASSERT_LT(open.size(), 1000u);
  }
  // The held number is not in `given`, hence the one added: three numbers seen in the round plus
  // the held one make a table of four.
  EXPECT_EQ(open.size(), given.size() + 1) << "the round covered the whole table";
  // Taken from the middle, so it is neither the first nor the last given. As the one free number
  // it must come next, wherever the search for a free place stands.
  const std::int32_t freed = open[open.size() / 2];
  EXPECT_EQ(SetPortClose(freed), 1);
  EXPECT_EQ(open_vb(name), freed);
  // `freed` is open again at this point, so the list names every port in use, and closing them all
  // leaves the table empty for the tests that follow.
  for (const std::int32_t handle : open) EXPECT_EQ(SetPortClose(handle), 1);
}

// A simulated instrument's name with `options` after its version.
std::string sim_name_with(const char* options) {
  // Adds the comma that separates options, so callers write "status=7" and not ",status=7".
  return unique_sim_name("port", std::string(",") + options);
}

// Read as signed, a status byte of 200 comes out as -56, while 127 and below keep their value. The
// options are part of the name, so each case opens an instrument of its own.
TEST(StatusQuery, WidensTheStatusByteAsSigned) {
  for (const StatusCase& each : status_cases) {
    const std::int32_t handle = open_vb(sim_name_with(each.options));
    EXPECT_EQ(_IsBusy(handle), each.expected) << each.options;
  }
}

TEST(StatusQuery, SendsTheQueryThenReadsTheReply) {
  const std::string name = unique_sim_name("port");
  const std::int32_t handle = open_vb(name);
  // Drops the requests of the open, so that the two counted below belong to the query.
  instrument(name).clear_requests();
  _IsBusy(handle);
  const auto& requests = instrument(name).requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[0].data.size(), 64u);
  EXPECT_EQ(requests[0].data[0], 21);
  EXPECT_EQ(requests[1].kind, RequestKind::bulk_read);
}

// GetVersionSysteme's string: the reply read as 16-bit text up to the first zero character.
TEST(VersionQuery, AutomationStringFromTheReply) {
  for (const VersionStringCase& each : version_string_cases) {
    const std::string name = unique_sim_name("port");
    const std::int32_t handle = open_vb(name);
    // Changed on the live instrument after the open: the version is put into the reply when the
    // query comes, so it need not be in the name.
    instrument(name).options().version = each.version;
    // Starts with a text of its own, so a call that returned 1 without replacing the string would
    // be noticed.
    test::Bstr text = test::narrow("old");
    EXPECT_EQ(GetVersionSysteme(handle, text.address()), 1) << each.version;
    EXPECT_EQ(test::bytes_of(text.get()), each.bytes) << each.version;
  }
}

// The 64 bytes are 32 units of 16 bits with no zero among them, so the end of the reply has to
// stop the reading. The six characters beyond it must not appear.
TEST(VersionQuery, AReplyWithoutTerminatorGivesAll64Bytes) {
  const std::string name = unique_sim_name("port");
  const std::int32_t handle = open_vb(name);
  instrument(name).options().version = std::string(70, 'w');  // the reply holds the first 64
  test::Bstr text;
  EXPECT_EQ(GetVersionSysteme(handle, text.address()), 1);
  EXPECT_EQ(test::bytes_of(text.get()), std::string(64, 'w'));
}

TEST(VersionQuery, CharacterBufferGetsTheBytesThatArrived) {
  for (const VersionBufferCase& each : version_buffer_cases) {
    SCOPED_TRACE(each.options);
    const std::string name = sim_name_with(each.options);
    const std::int32_t handle = open_vb(name);
    instrument(name).options().version = buffer_version;
    VersionBuffer buffer;
    // The filler tells bytes the call wrote from bytes it left alone.
    buffer.fill('#');
    EXPECT_EQ(_GetVersion(handle, buffer.data()), 1);
    expect_version_in_buffer(buffer, each);
  }
}

// The string's address is compared as well as its text: a failed query may not even swap the
// caller's string for an equal copy.
TEST(VersionQuery, FailureLeavesTheCallersStorageAlone) {
  for (const char* options : failed_query_options) {
    const std::int32_t handle = open_vb(sim_name_with(options));
    test::Bstr text = test::narrow("old");
    const BSTR before = text.get();
    EXPECT_EQ(GetVersionSysteme(handle, text.address()), 0) << options;
    EXPECT_EQ(text.get(), before);
    EXPECT_EQ(test::bytes_of(text.get()), "old");
    char buffer[65] = "untouched";
    EXPECT_EQ(_GetVersion(handle, buffer), 0) << options;
    EXPECT_STREQ(buffer, "untouched");
  }
}

// The result is 0, as for a failed query, but here the refusal comes before anything is sent.
TEST(VersionQuery, NullAddressesAreRefusedWithoutARequest) {
  const std::string name = unique_sim_name("port");
  const std::int32_t handle = open_vb(name);
  instrument(name).clear_requests();
  EXPECT_EQ(GetVersionSysteme(handle, nullptr), 0);
  EXPECT_EQ(_GetVersion(handle, nullptr), 0);
  EXPECT_TRUE(instrument(name).requests().empty());
}

}  // namespace

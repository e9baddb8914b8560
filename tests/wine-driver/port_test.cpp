// Opening, closing and the three queries of each DLL, through the relay driver.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dll_test.h"
#include "open_requests.h"
#include "port_cases.h"

namespace {

using namespace port_testing;
using sim::RequestKind;
using wine_test::Bstr;

// Runs each test once for each DLL. The server looks up the plugged instrument again for every
// request, so plugging a new one also changes what handles already open on that device talk to.
class Port : public wine_test::BothDlls {};

TEST_P(Port, LoadingAndUnloadingSendsNothing) {
  sim::Instrument& instrument = plug();
  { wine_test::Dll again(GetParam()); }
  // The inner block has ended by now, so the log covers both the load and the unload of `again`.
  EXPECT_TRUE(instrument.requests().empty());
}

TEST_P(Port, OpenReadsPipeTableDescriptorAndPacketSize) {
  for (const bool c_flavour : {false, true}) {
    SCOPED_TRACE(c_flavour ? "_SetPortOpen" : "SetPortOpen");
    // A fresh instrument for each flavour, so that its log holds the requests of one open alone.
    sim::Instrument& instrument = plug();
    const std::int32_t handle = c_flavour ? open_c() : open_vb();
    ASSERT_GT(handle, 0);
    // Checked before DefineUSB, which sends requests of its own to the same log.
    ASSERT_NO_FATAL_FAILURE(test::expect_open_requests(instrument.requests()));
    EXPECT_EQ(dll().DefineUSB(handle), 512);
    EXPECT_EQ(dll().SetPortClose(handle), 1);
  }
  // Wine may pass a close on after SetPortClose has returned, so the test waits until device 0 has
  // as many closes as opens.
  EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000)) << "the closes reached the driver";
}

TEST_P(Port, BusSpeedSetsPacketSize) {
  plug("speed=full");
  const std::int32_t full = open_vb();
  EXPECT_EQ(dll().DefineUSB(full), 64);
  EXPECT_EQ(dll()._DefineUSB(full), 64);
  // The checks of `full` must come before this line: DefineUSB asks the instrument each time, and
  // from here on both handles reach the high-speed one.
  plug("speed=high");
  const std::int32_t high = open_c();
  EXPECT_EQ(dll().DefineUSB(high), 512);
  EXPECT_EQ(dll()._DefineUSB(high), 512);
  dll().SetPortClose(full);
  dll().SetPortClose(high);
}

TEST_P(Port, SilentFirmwareStillOpens) {
  sim::Instrument& instrument = plug("reply=none");
  const std::int32_t handle = open_vb();
  ASSERT_GT(handle, 0);
  // The count is taken before DefineUSB adds to it.
  EXPECT_EQ(instrument.requests().size(), 4u) << "the bus-speed reply was still asked for";
  // With no reply there is no speed to go by, so the packet size is 0 although the handle is
  // valid.
  EXPECT_EQ(dll().DefineUSB(handle), 0);
  EXPECT_EQ(dll()._DefineUSB(handle), 0);
  dll().SetPortClose(handle);
}

// A driver that never completes a request: the wait for it ends after a second
// with the request cancelled, counting 0, and the handle goes on working.
TEST_P(Port, ARequestLeftPendingIsCancelledAfterOneSecond) {
  plug();
  const std::int32_t handle = open_vb();
  ASSERT_GT(handle, 0);
  // The server's count of held requests is never reset, so the test compares it with its value
  // from before.
  const std::uint32_t held = instrument_server::held_requests(0);
  // Set after the open, because the server holds just the first request that follows and the open
  // sends several.
  instrument_server::hold_next_request(0);
  const DWORD start = GetTickCount();
  EXPECT_EQ(dll().DefineUSB(handle), 0) << "the bus-speed query never went out";
  // Unsigned subtraction stays right even if the tick count wraps between the two readings.
  const DWORD waited = GetTickCount() - start;
  EXPECT_EQ(instrument_server::held_requests(0), held + 1);
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 3000u);
  // Holding one request cleared the flag, so this query reaches the instrument and gets its
  // answer.
  EXPECT_EQ(dll().DefineUSB(handle), 512);
  dll().SetPortClose(handle);
}

TEST_P(Port, RefusesNamesThatOpenNoDeviceObject) {
  // The driver creates Ezusb-0 and Ezusb-1 alone, so a well-formed name with another number fails
  // too.
  for (const char* name : {"", "Ezusb-7", "nothing-here"}) {
    EXPECT_EQ(dll().SetPortOpen(wine_test::narrow(name).get()), 0) << name;
    EXPECT_EQ(dll()._SetPortOpen(wine_test::wide(name).get()), 0) << name;
  }
  EXPECT_EQ(dll().SetPortOpen(nullptr), 0);
  EXPECT_EQ(dll()._SetPortOpen(nullptr), 0);
}

// Each flavour answers 1 for an open handle, 0 and INVALID_HANDLE_VALUE. A
// handle is never closed twice here: Windows may give a closed handle's value
// to the next object of this process (the instrument server's pipe, say),
// which a second close would close.
TEST_P(Port, CloseIsAlwaysOne) {
  sim::Instrument& instrument = open();
  const std::int32_t closed = handle_;
  // The fixture gives up the handle before it is closed, so that nothing closes the same value
  // again through handle_.
  handle_ = 0;
  EXPECT_EQ(dll()._SetPortClose(closed), 1);
  EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000));
  EXPECT_EQ(dll().DefineUSB(closed), 0) << "a closed handle reaches no instrument";
  // The log is empty although opening sends requests: open() hands over the instrument without
  // them, so anything found here would come from the closed handle.
  EXPECT_TRUE(instrument.requests().empty());
  open();
  const std::int32_t fresh = handle_;
  handle_ = 0;
  EXPECT_EQ(dll().SetPortClose(fresh), 1);
  EXPECT_EQ(dll().SetPortClose(0), 1);
  EXPECT_EQ(dll()._SetPortClose(-1), 1);
  EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000));
}

// The exports act only on handles that SetPortOpen gave and SetPortClose has
// not closed: a handle of the caller's own is neither closed nor sent a
// request, nor is whatever Windows gave a closed port's value to afterwards.
TEST_P(Port, HandlesItDidNotOpenAreLeftAlone) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto own = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(event));
  std::array<std::uint8_t, 64> packet{};
  EXPECT_EQ(dll().SendPipe(own, packet.data(), packet.size(), 1), 0);
  EXPECT_EQ(dll().GetPipe(own, packet.data(), packet.size(), 2), 0);
  EXPECT_EQ(dll().DefineUSB(own), 0);
  EXPECT_EQ(dll().SetPortClose(own), 1);
  EXPECT_EQ(dll()._SetPortClose(own), 1);
  EXPECT_TRUE(SetEvent(event)) << "the caller's event was closed (error " << GetLastError() << ")";

  open();
  const std::int32_t closed = handle_;
  handle_ = 0;
  EXPECT_EQ(dll().SetPortClose(closed), 1);
  EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000));
  // Windows gives a freed value to the next object of the process, most often.
  HANDLE later = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(later, nullptr);
  SCOPED_TRACE(reinterpret_cast<std::intptr_t>(later) == closed ? "the event has the port's value"
                                                                : "the event has another value");
  EXPECT_EQ(dll().DefineUSB(closed), 0);
  EXPECT_EQ(dll().SetPortClose(closed), 1);
  EXPECT_TRUE(SetEvent(later)) << "the event was closed (error " << GetLastError() << ")";
  CloseHandle(later);
  CloseHandle(event);
}

// The DLL keeps the handles of 64 ports on device objects: a 65th open
// fails, and once a port is closed the next open succeeds.
TEST_P(Port, SixtyFourPortsOnDeviceObjectsAreOpenAtOnce) {
  plug();
  std::vector<std::int32_t> handles;
  for (int i = 0; i < 64; ++i) {
    handles.push_back(open_vb());
    ASSERT_NE(handles.back(), 0) << "port " << i;
  }
  EXPECT_EQ(open_vb(), 0) << "a 65th port";
  EXPECT_EQ(dll().SetPortClose(handles.back()), 1);
  handles.back() = open_vb();
  EXPECT_NE(handles.back(), 0) << "a port in the place of a closed one";
  EXPECT_EQ(dll().DefineUSB(handles.back()), 512);
  for (const std::int32_t handle : handles) EXPECT_EQ(dll().SetPortClose(handle), 1);
  EXPECT_TRUE(instrument_server::wait_until_closed(0, 5000));
}

// A status byte with its top bit set must come out negative: 0x80 as -128, not 128.
TEST_P(Port, StatusByteWidensAsSigned) {
  for (const StatusCase& each : status_cases) {
    open(each.options);
    EXPECT_EQ(dll()._IsBusy(handle_), each.expected) << each.options;
    close();
  }
}

TEST_P(Port, StatusQuerySendsTheQueryThenReadsTheReply) {
  sim::Instrument& instrument = open();
  dll()._IsBusy(handle_);
  const auto& requests = instrument.requests();
  // Just the query and its reply, as the requests of the open are not in the log.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, RequestKind::bulk_write);
  ASSERT_EQ(requests[0].data.size(), 64u);
  EXPECT_EQ(requests[0].data[0], 21);
  EXPECT_EQ(requests[1].kind, RequestKind::bulk_read);
  EXPECT_EQ(requests[1].pipe, 2u);
  close();
}

// GetVersionSysteme's string, made by oleaut32.
TEST_P(Port, VersionAsAutomationString) {
  for (const VersionStringCase& each : version_string_cases) {
    sim::Instrument& instrument = open();
    // The version is changed after the open and still takes effect, because the instrument is
    // asked for it on each call.
    instrument.options().version = each.version;
    // Starts with a string in place, so the call has to replace one and not merely fill an empty
    // variable.
    Bstr text = wine_test::narrow("old");
    EXPECT_EQ(dll().GetVersionSysteme(handle_, text.address()), 1) << each.version;
    EXPECT_EQ(text.bytes(), each.bytes) << each.version;
    close();
  }
}

TEST_P(Port, VersionIntoACharacterBufferTakesTheBytesThatArrived) {
  for (const VersionBufferCase& each : version_buffer_cases) {
    SCOPED_TRACE(each.options);
    sim::Instrument& instrument = open(each.options);
    instrument.options().version = buffer_version;
    VersionBuffer buffer;
    // The filler shows which bytes the call left unwritten.
    buffer.fill('#');
    EXPECT_EQ(dll()._GetVersion(handle_, buffer.data()), 1);
    expect_version_in_buffer(buffer, each);
    close();
  }
}

TEST_P(Port, FailedVersionQueryLeavesTheCallersStorageAlone) {
  for (const char* options : failed_query_options) {
    open(options);
    Bstr text = wine_test::narrow("old");
    const BSTR before = text.get();
    EXPECT_EQ(dll().GetVersionSysteme(handle_, text.address()), 0) << options;
    // The pointer is compared as well as the text: a new string with the same contents would also
    // break the rule.
    EXPECT_EQ(text.get(), before);
    EXPECT_EQ(text.bytes(), "old");
    char buffer[65] = "untouched";
    EXPECT_EQ(dll()._GetVersion(handle_, buffer), 0) << options;
    EXPECT_STREQ(buffer, "untouched");
    close();
  }
}

// GoogleTest runs no TEST_P body of a suite that is not instantiated.
ONDARO_INSTANTIATE_FOR_BOTH_DLLS(Port);

}  // namespace

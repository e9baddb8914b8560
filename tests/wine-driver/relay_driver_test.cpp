// The relay driver on its own: the six requests through the real CreateFileA
// and DeviceIoControl, with the flags and buffers that the libraries use.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ezusb.h"
#include "instrument_server.h"
#include "wine_support.h"

namespace {

using sim::RequestKind;

// Opens a device object by its link name, for overlapped use, so that a held request returns as
// pending and does not block the caller. Gives INVALID_HANDLE_VALUE on failure; otherwise the
// caller closes the handle.
HANDLE open_device(const char* name) {
  const std::string path = std::string("\\\\.\\") + name;
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// Gives each test a new instrument on device 0 and one open handle to it. Tests set the
// instrument's options directly, send requests through the driver and then read the instrument's
// log to see what arrived.
class RelayDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Plugged before the open: the driver connects when the handle is opened, and a handle that
    // found no instrument then has no connection for its later requests.
    instrument_ = &wine_test::plug_new_instrument(0);
    handle_ = open_device(wine_test::device_names[0]);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
    // A manual-reset event, not signalled at first. Starting a request resets it, so one event
    // serves all requests of a test, one after another.
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CloseHandle(handle_);
    CloseHandle(overlapped_.hEvent);
  }

  // One request as the libraries issue it; the count is what the call wrote.
  struct Result {
    // False for a refused request, and also for one left pending.
    bool done;
    DWORD count;
  };
  Result request(std::uint32_t code, void* input, DWORD input_length, void* output,
                 DWORD output_length, bool with_overlapped = true) {
    // A value that no request here returns, so that a count the call never wrote cannot pass for
    // 0.
    DWORD count = 0xDEAD;
    // The driver completes a request in its dispatch routine unless the server holds it, so the
    // result and the count are final when this returns.
    const BOOL done = DeviceIoControl(handle_, code, input, input_length, output, output_length,
                                      &count, with_overlapped ? &overlapped_ : nullptr);
    return {done != FALSE, count};
  }

  // Borrowed from plug_new_instrument; the fixture does not delete it.
  sim::Instrument* instrument_ = nullptr;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
};

TEST_F(RelayDriver, BufferedRequestsCompleteAtOnceWithTheirCount) {
  std::array<std::uint8_t, ezusb::interface_information_size> table{};
  // One array is both input and output, as a buffered request has a single system buffer for the
  // two.
  const Result pipes = request(ezusb::request_pipe_information, table.data(), table.size(),
                               table.data(), table.size());
  EXPECT_TRUE(pipes.done);
  // The count ends where a fourth entry would start, just after entries 0 to 2, and not at the
  // size of the whole table.
  EXPECT_EQ(pipes.count, ezusb::pipe_entry_offset(3));
  EXPECT_EQ(ezusb::pipe_count(table.data()), 3u);
  // Index 2 is the third pipe. The top bit of 0x81 marks an IN endpoint, the low bits give number
  // 1.
  EXPECT_EQ(ezusb::endpoint_address(table.data(), 2), 0x81);

  std::array<std::uint8_t, ezusb::device_descriptor_size> descriptor{};
  const Result device = request(ezusb::request_device_descriptor, descriptor.data(),
                                descriptor.size(), descriptor.data(), descriptor.size());
  EXPECT_TRUE(device.done);
  EXPECT_EQ(device.count, 18u);
  EXPECT_EQ(descriptor[1], 1) << "a device descriptor";

  std::array<std::uint8_t, ezusb::vendor_request_size> record{};
  // Writes the single byte 1 to address 0xE600, after which the firmware reports its CPU as held.
  ezusb::encode({0xA0, 0xE600, 0, 1, 0, 1}, record.data());
  const Result vendor =
      request(ezusb::request_vendor, record.data(), record.size(), nullptr, 0, false);
  EXPECT_TRUE(vendor.done);
  // The driver caps the count at the output length, here 0, whatever the instrument counted.
  EXPECT_EQ(vendor.count, 0u) << "no output buffer, so no byte is claimed";
  EXPECT_TRUE(instrument_->firmware().cpu_held());

  const auto& seen = instrument_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, RequestKind::pipe_information);
  // The log keeps the length that was asked for, which can be more than the count returned.
  EXPECT_EQ(seen[0].length, ezusb::interface_information_size);
  EXPECT_EQ(seen[1].kind, RequestKind::device_descriptor);
  EXPECT_EQ(seen[2].kind, RequestKind::vendor);
  EXPECT_EQ(seen[2].address, 0xE600);
  EXPECT_EQ(seen[2].data, std::vector<std::uint8_t>{1});
}

TEST_F(RelayDriver, DirectRequestsMoveTheCallersBuffer) {
  // Shorter than the 64-byte buffer below, to make the read a short one.
  instrument_->options().reply_length = 10;
  std::uint32_t pipe = 1;
  std::array<std::uint8_t, 64> packet{21};  // the status query
  // The pipe number travels as the 4-byte input, while the packet takes the output buffer's place
  // even though it is being sent.
  const Result sent = request(ezusb::request_bulk_write, &pipe, 4, packet.data(), packet.size());
  EXPECT_TRUE(sent.done);
  EXPECT_EQ(sent.count, 64u);

  pipe = 2;
  // Overwrites the query, so that every byte the reply does not reach can be recognised.
  packet.fill(0xEE);
  const Result read = request(ezusb::request_bulk_read, &pipe, 4, packet.data(), packet.size());
  EXPECT_TRUE(read.done);
  EXPECT_EQ(read.count, 10u);
  EXPECT_EQ(packet[0], 1) << "the status byte";
  EXPECT_EQ(packet[1], 0);
  // The server returns min(10, 64) = 10 bytes and the driver reads just those into the caller's
  // buffer, so bytes 10 to 63 keep the filler.
  for (std::size_t i = 10; i < packet.size(); ++i) EXPECT_EQ(packet[i], 0xEE) << i;

  std::uint16_t offset = 0x0100;
  std::array<std::uint8_t, 3> code{0x02, 0x00, 0x06};
  const Result written =
      request(ezusb::request_anchor_download, &offset, 2, code.data(), code.size(), false);
  EXPECT_TRUE(written.done);
  EXPECT_EQ(written.count, 3u);
  // The third byte of the code lands at 0x0100 + 2 = 0x0102.
  EXPECT_EQ(instrument_->firmware().memory()[0x0102], 0x06);

  const auto& seen = instrument_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, RequestKind::bulk_write);
  EXPECT_EQ(seen[0].pipe, 1u);
  EXPECT_EQ(seen[0].data.size(), 64u);
  EXPECT_EQ(seen[0].data[0], 21);
  EXPECT_EQ(seen[1].kind, RequestKind::bulk_read);
  // The 64 bytes asked for, not the 10 that came.
  EXPECT_EQ(seen[1].length, 64u);
  EXPECT_EQ(seen[2].kind, RequestKind::anchor_download);
  EXPECT_EQ(seen[2].address, 0x0100);
}

TEST_F(RelayDriver, AHeldRequestStaysPendingUntilCancelled) {
  const std::uint32_t held = instrument_server::held_requests(0);
  instrument_server::hold_next_request(0);
  // Pipe number 2 as four little-endian bytes.
  std::array<std::uint8_t, 4> pipe{2, 0, 0, 0};
  std::array<std::uint8_t, 64> reply{};
  DWORD count = 0xDEAD;
  // Called directly and not through request(), because the error code has to be read straight
  // after it.
  EXPECT_FALSE(DeviceIoControl(handle_, ezusb::request_bulk_read, pipe.data(), pipe.size(),
                               reply.data(), reply.size(), &count, &overlapped_));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // Still pending after 100 ms, so the driver has not completed it by itself.
  EXPECT_EQ(WaitForSingleObject(overlapped_.hEvent, 100), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_TRUE(CancelIoEx(handle_, &overlapped_));
  // TRUE waits for the cancelled request to complete, so the driver is finished with the local
  // buffers before the test leaves them.
  EXPECT_FALSE(GetOverlappedResult(handle_, &overlapped_, &count, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // The cancel routine completes with 0 bytes, which replaces the starting value.
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(instrument_->requests().empty()) << "a held request reaches no instrument";
  EXPECT_EQ(instrument_server::held_requests(0), held + 1);
}

// A transfer that moves nothing is still a completed request: callers must look at the count, not
// at the success of the call.
TEST_F(RelayDriver, NothingMovedIsCountZero) {
  instrument_->options().link_up = false;
  std::uint32_t pipe = 1;
  std::array<std::uint8_t, 64> packet{15};
  const Result sent = request(ezusb::request_bulk_write, &pipe, 4, packet.data(), packet.size());
  EXPECT_TRUE(sent.done);
  EXPECT_EQ(sent.count, 0u);
  // Without a buffer the driver sends an output length of 0, and the request still goes to the
  // instrument.
  const Result empty = request(ezusb::request_bulk_write, &pipe, 4, nullptr, 0);
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(instrument_->requests().size(), 2u) << "both reached the instrument";
}

TEST_F(RelayDriver, RefusesWhatTheInstrumentDoesNotKnow) {
  std::uint32_t pipe = 1;
  std::array<std::uint8_t, 4> data{};
  // The low two bits are 0, so the driver takes this as a buffered request and passes it on; the
  // refusal comes from the instrument's side.
  const Result unknown = request(0x222010, &pipe, 4, data.data(), data.size());
  EXPECT_FALSE(unknown.done);
  // Half of the 4-byte pipe number.
  const Result short_input = request(ezusb::request_bulk_write, &pipe, 2, data.data(), 4);
  EXPECT_FALSE(short_input.done);
  // The low two bits are 3, the method that hands over raw caller pointers. The driver refuses it
  // before any exchange with the server.
  const Result neither = request(0x222003, &pipe, 4, data.data(), data.size());
  EXPECT_FALSE(neither.done) << "the driver takes no caller pointers";
  EXPECT_TRUE(instrument_->requests().empty());
}

// Wine does not wait for a driver's answer to an open, so a device object
// always opens; without an instrument behind it every request fails.
TEST(RelayDriverOpen, RequestsNeedAnInstrumentPluggedIn) {
  EXPECT_EQ(open_device("Ezusb-7"), INVALID_HANDLE_VALUE) << "no such device object";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::array<std::uint8_t, ezusb::device_descriptor_size> descriptor{};
  // Gives the byte count, or 0 for a failed request, so a starting count left in place by a
  // failure is not returned.
  auto descriptor_request = [&](HANDLE handle) {
    DWORD count = 0xDEAD;
    const BOOL done =
        DeviceIoControl(handle, ezusb::request_device_descriptor, descriptor.data(),
                        descriptor.size(), descriptor.data(), descriptor.size(), &count, nullptr);
    return done ? count : 0u;
  };
  // Unplugged before the open, so the server turns the connection down and the handle is left
  // without a pipe.
  instrument_server::unplug(1);
  HANDLE unplugged = open_device(wine_test::device_names[1]);
  ASSERT_NE(unplugged, INVALID_HANDLE_VALUE);
  EXPECT_EQ(descriptor_request(unplugged), 0u);
  CloseHandle(unplugged);

  sim::Instrument& instrument = wine_test::plug_new_instrument(1);
  // The server's counts run on across tests, so the test looks at the difference.
  const auto before = instrument_server::connections(1);
  HANDLE first = open_device(wine_test::device_names[1]);
  // A second handle gets its own connection and server thread while the first stays open.
  HANDLE second = open_device(wine_test::device_names[1]);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(descriptor_request(first), 18u);
  EXPECT_EQ(descriptor_request(second), 18u);
  EXPECT_EQ(instrument.requests().size(), 2u);
  // Read after both requests were answered: an open may reach the driver late, but always before
  // the first request on its handle.
  EXPECT_EQ(instrument_server::connections(1).opened, before.opened + 2);
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_TRUE(instrument_server::wait_until_closed(1, 5000));
}

}  // namespace

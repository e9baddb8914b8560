#include "transfers.h"

#include <cstdlib>

#include "driver_requests.h"

namespace device_link {
namespace {

bool names_a_pipe(std::uint8_t pipe) {
  return pipe < ezusb::max_pipes && pipe < ezusb::pipe_count(usbII.data());
}

bool reads(std::uint8_t pipe) {
  return ezusb::is_in_endpoint(ezusb::endpoint_address(usbII.data(), pipe));
}

// A transfer that the pipe table lets go `reading` (true: in) on the low 8 bits
// of `pipe`; one against the pipe's direction moves nothing and reaches no
// driver: a read would send the caller's buffer, a write would fill it.
std::int32_t transfer_one_way(Handle handle, void* buffer, std::uint32_t length, std::uint32_t pipe,
                              bool reading) {
  const auto index = static_cast<std::uint8_t>(pipe);
  if (names_a_pipe(index) && reads(index) != reading) {
    btc = index;
    ldatalenUSB = 0;
    return 0;
  }
  ldatalenUSB = length;
  return BulkTransferGen(handle, buffer, index);
}

}  // namespace

std::int32_t BulkTransferGen(Handle handle, void* buffer, std::uint8_t pipe) {
  btc = pipe;
  if (!names_a_pipe(pipe)) {
    ldatalenUSB = 0;
    return 0;
  }
  if (reads(pipe)) {
    request_bulk_read(handle, buffer);
  } else {
    request_bulk_write(handle, buffer);
  }
  return ldatalenUSB != 0 ? 1 : 0;
}

std::int32_t SendPIPEGen(Handle handle, void* buffer, std::uint32_t length, std::uint32_t pipe) {
  return transfer_one_way(handle, buffer, length, pipe, false);
}

std::uint32_t GetPIPEGen(Handle handle, void* buffer, std::uint32_t length, std::uint32_t pipe) {
  transfer_one_way(handle, buffer, length, pipe, true);
  return ldatalenUSB;
}

std::uint32_t tick_count() {
  return static_cast<std::uint32_t>(platform::microsecond_count() / 1000);
}

std::uint32_t ticks_since(std::uint32_t start) {
  const auto difference = static_cast<std::int32_t>(tick_count() - start);
  return static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(difference)));
}

// The count is truncated to microseconds, so the clock may be up to one past
// the start reading already: counting one microsecond more than asked ends no
// wait early by the platform's own clock.
void WaitTempo(std::uint32_t ms) {
  const std::uint64_t start = platform::microsecond_count();
  if (ms == 0) return;
  const std::uint64_t span = std::uint64_t{ms} * 1000 + 1;
  while (platform::microsecond_count() - start < span) {
  }
}

}  // namespace device_link

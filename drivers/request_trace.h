// The debug channel of the handle table: with ONDARO_DEBUG=1 in the
// environment, one line on standard error for each driver request (what it
// asked, how long it was, what it moved, whether it was done, how long it
// took); with ONDARO_DEBUG=2 also the bytes it moved, in hex, as LIBUSB_DEBUG
// tells libusb's. Without the variable a request costs one test more.
#pragma once

#include <cstdint>

namespace drivers {

enum class TraceLevel { none, requests, bytes };

// ONDARO_DEBUG as the first request found it (read once, under the handle
// table's lock): unset, empty or 0 none, 1 requests, 2 or more bytes.
TraceLevel request_trace_level();

// What one request was and did.
struct TracedRequest {
  std::uint32_t entry;  // the handle table's entry
  std::uint32_t code;   // the EZ-USB request
  const std::uint8_t* input;
  std::uint32_t input_length;
  std::uint32_t length;        // of its output buffer: what it asked to move
  const std::uint8_t* output;  // the bytes it moved are its first `count`
  std::uint32_t count;
  bool done;
  std::int64_t microseconds;
};

// Writes the request's line (and its bytes at TraceLevel::bytes) to standard
// error, whole, in one write.
void trace_request(const TracedRequest& request, TraceLevel level);

}  // namespace drivers

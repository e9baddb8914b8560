// A driver object: what answers the EZ-USB requests for one opened device on
// POSIX systems. The simulated instrument, the libusb driver and the capture
// writer are drivers; every result is the count of bytes moved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ezusb.h"

namespace drivers {

class Driver {
 public:
  virtual ~Driver() = default;

  // Fills the pipe table (ezusb.h layout); returns the bytes written.
  virtual std::uint32_t pipe_information(std::span<std::uint8_t> table) = 0;
  virtual std::uint32_t device_descriptor(std::span<std::uint8_t> descriptor) = 0;
  // The two requests that write the micro-controller's memory: none when the
  // device did not take the request, which a count cannot tell for 0 bytes.
  virtual std::optional<std::uint32_t> vendor_request(const ezusb::VendorRequest& request) = 0;
  virtual std::optional<std::uint32_t> anchor_download(std::uint16_t offset,
                                                       std::span<const std::uint8_t> data) = 0;
  virtual std::uint32_t bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) = 0;
  virtual std::uint32_t bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) = 0;

  // The endpoint address of a pipe, or -1 when the pipe table has no such entry.
  virtual int endpoint_of(std::uint32_t pipe) = 0;

  // A handle took this driver, or let it go again: a driver kept for the
  // process holds what it needs only while a handle uses it.
  virtual void opened() {}
  virtual void closed() {}
};

// One raw EZ-USB request, as a control code with its input and output buffers,
// answered by `driver`: the count of bytes moved. `done`, the request's own
// success flag, is false for a code it does not know, an input too short for
// the code, or a write to the micro-controller's memory that the device did
// not take; the count is then 0.
std::uint32_t answer_request(Driver& driver, std::uint32_t code, const std::uint8_t* input,
                             std::uint32_t input_length, std::uint8_t* output,
                             std::uint32_t output_length, bool& done);

}  // namespace drivers

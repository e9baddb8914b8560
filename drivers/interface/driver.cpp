/*
 * Turns a raw control code and its buffers into one call on a `Driver`, decoding the input only
 * once its length is known to suffice, and reports the outcome as a byte count with a separate
 * success flag.
 */
#include "driver.h"

namespace drivers {

std::uint32_t answer_request(Driver& driver, std::uint32_t code, const std::uint8_t* input,
                             std::uint32_t input_length, std::uint8_t* output,
                             std::uint32_t output_length, bool& done) {
  // A null output gives an empty span whatever length came with it, so no driver is handed a size
  // without memory behind it.
  std::span<std::uint8_t> out(output, output == nullptr ? 0 : output_length);
  // Only the two memory writes can fail apart from their count.
  const auto taken = [&done](std::optional<std::uint32_t> count) {
    done = count.has_value();
    return count.value_or(0);
  };
  done = true;
  switch (code) {
    case ezusb::request_pipe_information:
      return driver.pipe_information(out);
    case ezusb::request_device_descriptor:
      return driver.device_descriptor(out);
    case ezusb::request_vendor:
      if (input_length >= ezusb::vendor_request_size) {
        return taken(driver.vendor_request(ezusb::decode_vendor_request(input)));
      }
      break;
    case ezusb::request_bulk_read:
      if (input_length >= ezusb::pipe_record_size) {
        return driver.bulk_read(ezusb::read_le<std::uint32_t>(input), out);
      }
      break;
    case ezusb::request_bulk_write:
      if (input_length >= ezusb::pipe_record_size) {
        // The bytes to send arrive in the output buffer; the input carries the pipe number.
        return driver.bulk_write(ezusb::read_le<std::uint32_t>(input), out);
      }
      break;
    case ezusb::request_anchor_download:
      if (input_length >= ezusb::ram_offset_record_size) {
        return taken(driver.anchor_download(ezusb::read_le<std::uint16_t>(input), out));
      }
      break;
    default:
      break;
  }
  // Unknown codes and short inputs end here, as the answered cases return inside the switch.
  done = false;
  return 0;
}

}  // namespace drivers

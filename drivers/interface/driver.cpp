#include "driver.h"

namespace drivers {

std::uint32_t answer_request(Driver& driver, std::uint32_t code, const std::uint8_t* input,
                             std::uint32_t input_length, std::uint8_t* output,
                             std::uint32_t output_length, bool& understood) {
  std::span<std::uint8_t> out(output, output == nullptr ? 0 : output_length);
  understood = true;
  switch (code) {
    case ezusb::request_pipe_information:
      return driver.pipe_information(out);
    case ezusb::request_device_descriptor:
      return driver.device_descriptor(out);
    case ezusb::request_vendor:
      if (input_length >= ezusb::vendor_request_size) {
        return driver.vendor_request(ezusb::decode_vendor_request(input));
      }
      break;
    case ezusb::request_bulk_read:
      if (input_length >= 4) return driver.bulk_read(ezusb::read_u32(input), out);
      break;
    case ezusb::request_bulk_write:
      if (input_length >= 4) return driver.bulk_write(ezusb::read_u32(input), out);
      break;
    case ezusb::request_anchor_download:
      if (input_length >= 2) {
        return driver.anchor_download(static_cast<std::uint16_t>(input[0] | input[1] << 8), out);
      }
      break;
    default:
      break;
  }
  understood = false;
  return 0;
}

}  // namespace drivers

/*
 * Passes each request to the driver in a single device_io_control call. The information and bulk
 * requests work on the shared link state, ovUSB included, so their callers must keep them from
 * overlapping. The vendor and anchor requests keep their record and count on the stack and pass no
 * overlapped record, so they touch none of that state.
 */
#include "driver_requests.h"

namespace device_link {

// The transfers are judged by their counts alone; only the firmware
// download's requests, whose counts cannot tell, answer with their success flag.

void request_pipe_information(Handle handle) {
  std::uint32_t returned = 0;
  platform::device_io_control(handle, ezusb::request_pipe_information, usbII.data(),
                              static_cast<std::uint32_t>(usbII.size()), usbII.data(),
                              static_cast<std::uint32_t>(usbII.size()), &returned, &ovUSB);
}

void request_device_descriptor(Handle handle) {
  std::uint32_t returned = 0;
  platform::device_io_control(handle, ezusb::request_device_descriptor, usbDD.data(),
                              static_cast<std::uint32_t>(usbDD.size()), usbDD.data(),
                              static_cast<std::uint32_t>(usbDD.size()), &returned, &ovUSB);
}

bool request_vendor(Handle handle, const ezusb::VendorRequest& request) {
  std::uint8_t record[ezusb::vendor_request_size];
  ezusb::encode(request, record);
  std::uint32_t returned = 0;
  return platform::device_io_control(handle, ezusb::request_vendor, record, sizeof record, nullptr,
                                     0, &returned, nullptr);
}

// ldatalenUSB goes in as the length and comes back as the count, so set it before every transfer:
// after asking for 512 and getting 64, an unset repeat asks for 64.
void request_bulk_read(Handle handle, void* buffer) {
  std::uint8_t pipe[ezusb::pipe_record_size];
  ezusb::write_le(pipe, btc);
  platform::device_io_control(handle, ezusb::request_bulk_read, pipe, sizeof pipe, buffer,
                              ldatalenUSB, &ldatalenUSB, &ovUSB);
}

void request_bulk_write(Handle handle, void* buffer) {
  std::uint8_t pipe[ezusb::pipe_record_size];
  ezusb::write_le(pipe, btc);
  platform::device_io_control(handle, ezusb::request_bulk_write, pipe, sizeof pipe, buffer,
                              ldatalenUSB, &ldatalenUSB, &ovUSB);
}

// The input buffer carries only the offset; the bytes to be written travel in the call's second
// buffer, with `length` as its size.
bool request_anchor_download(Handle handle, std::uint16_t offset, void* data,
                             std::uint32_t length) {
  std::uint8_t record[ezusb::ram_offset_record_size];
  ezusb::write_le(record, offset);
  std::uint32_t returned = 0;
  return platform::device_io_control(handle, ezusb::request_anchor_download, record, sizeof record,
                                     data, length, &returned, nullptr);
}

}  // namespace device_link

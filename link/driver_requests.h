// The six requests of the EZ-USB driver, one function each, with the buffers
// and overlapped record that each request carries.
#pragma once

#include <cstdint>

#include "ezusb.h"
#include "link_state.h"

namespace device_link {

// Fills usbII.
void request_pipe_information(Handle handle);
// Fills usbDD.
void request_device_descriptor(Handle handle);
// The two requests that write the micro-controller's memory answer with the
// request's own success flag: a write of 0 bytes moves nothing and succeeds.
bool request_vendor(Handle handle, const ezusb::VendorRequest& request);
// Bulk read or write of ldatalenUSB bytes on the pipe in btc; the count lands in ldatalenUSB.
void request_bulk_read(Handle handle, void* buffer);
void request_bulk_write(Handle handle, void* buffer);
bool request_anchor_download(Handle handle, std::uint16_t offset, void* data, std::uint32_t length);

}  // namespace device_link

#include "libusb_driver.h"

#include <algorithm>
#include <array>
#include <climits>

#include "protocol_facts.h"

namespace usb {
namespace {

inline constexpr std::uint16_t device_descriptor_value = LIBUSB_DT_DEVICE << 8;

}  // namespace

LibusbDriver::LibusbDriver(Context context, DeviceHandle handle, const InterfaceZero& interface,
                           const TimeLimits& limits)
    : context_(std::move(context)), handle_(std::move(handle)), limits_(limits) {
  use_pipes(interface);
}

LibusbDriver::~LibusbDriver() { libusb_release_interface(handle_.get(), 0); }

void LibusbDriver::use_pipes(const InterfaceZero& interface) {
  endpoints_.clear();
  for (const auto& pipe : interface.pipes) endpoints_.push_back(pipe.endpoint);
}

std::optional<std::uint32_t> LibusbDriver::control(std::uint8_t request_type, std::uint8_t request,
                                                   std::uint16_t value, std::uint16_t index,
                                                   std::span<std::uint8_t> data) {
  if (data.size() > UINT16_MAX) return std::nullopt;
  const int result =
      libusb_control_transfer(handle_.get(), request_type, request, value, index, data.data(),
                              static_cast<std::uint16_t>(data.size()), limits_.control_ms);
  if (result < 0) return std::nullopt;
  return static_cast<std::uint32_t>(result);
}

// A transfer cut short by the time limit or a stall still reports the bytes
// that moved before it: they reached the device, or the caller's buffer. A
// read that the device answered with more than asked (an overflow) moved
// nothing: the buffer holds only the start of a reply of unknown length.
std::uint32_t LibusbDriver::bulk(std::uint8_t endpoint, std::span<std::uint8_t> data) {
  if (data.size() > INT_MAX) return 0;
  int moved = 0;
  const int result = libusb_bulk_transfer(handle_.get(), endpoint, data.data(),
                                          static_cast<int>(data.size()), &moved, limits_.bulk_ms);
  // A halted endpoint stays halted until it is cleared: the next transfer starts clean.
  if (result == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_.get(), endpoint);
  if (result == LIBUSB_ERROR_OVERFLOW) return 0;
  return static_cast<std::uint32_t>(std::max(moved, 0));
}

// Asks the device for its active configuration, so that a device that has gone
// answers 0 here too.
std::uint32_t LibusbDriver::pipe_information(std::span<std::uint8_t> table) {
  std::uint8_t active = 0;
  if (control(standard_in, LIBUSB_REQUEST_GET_CONFIGURATION, 0, 0, std::span(&active, 1)) != 1u) {
    return 0;
  }
  libusb_config_descriptor* raw = nullptr;
  if (libusb_get_config_descriptor_by_value(libusb_get_device(handle_.get()), active, &raw) != 0) {
    return 0;
  }
  const ConfigurationDescriptor configuration(raw);
  const auto interface = interface_zero(*configuration);
  if (!interface) return 0;
  use_pipes(*interface);
  return write_pipe_table(*interface, table);
}

std::uint32_t LibusbDriver::device_descriptor(std::span<std::uint8_t> descriptor) {
  std::array<std::uint8_t, ezusb::device_descriptor_size> bytes{};
  const std::uint32_t read =
      control(standard_in, LIBUSB_REQUEST_GET_DESCRIPTOR, device_descriptor_value, 0, bytes)
          .value_or(0);
  const auto count = std::min<std::size_t>(read, descriptor.size());
  std::copy_n(bytes.begin(), count, descriptor.begin());
  return static_cast<std::uint32_t>(count);
}

// Host to device only: the request has no buffer for an answer. Every byte of
// the data stage is the record's data byte.
std::optional<std::uint32_t> LibusbDriver::vendor_request(const ezusb::VendorRequest& request) {
  if (request.direction != 0) return std::nullopt;
  std::vector<std::uint8_t> data(request.length, request.data);
  return control(vendor_out, request.request, request.value, request.index, data);
}

std::uint32_t LibusbDriver::bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) {
  const int endpoint = endpoint_of(pipe);
  if (endpoint < 0 || !ezusb::is_in_endpoint(static_cast<std::uint8_t>(endpoint))) return 0;
  return bulk(static_cast<std::uint8_t>(endpoint), buffer);
}

// libusb takes OUT data through a mutable pointer but only reads it.
std::uint32_t LibusbDriver::bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) {
  const int endpoint = endpoint_of(pipe);
  if (endpoint < 0 || ezusb::is_in_endpoint(static_cast<std::uint8_t>(endpoint))) return 0;
  return bulk(static_cast<std::uint8_t>(endpoint),
              std::span(const_cast<std::uint8_t*>(data.data()), data.size()));
}

std::optional<std::uint32_t> LibusbDriver::anchor_download(std::uint16_t offset,
                                                           std::span<const std::uint8_t> data) {
  return control(vendor_out, protocol::facts.firmware_load_request, offset, 0,
                 std::span(const_cast<std::uint8_t*>(data.data()), data.size()));
}

int LibusbDriver::endpoint_of(std::uint32_t pipe) {
  if (pipe >= endpoints_.size()) return -1;
  return endpoints_[pipe];
}

}  // namespace usb

#include "winusb_driver.h"

#include <algorithm>
#include <array>
#include <climits>

#include "protocol_facts.h"

namespace winusb {
namespace {

inline constexpr std::uint8_t get_configuration = 0x08;
inline constexpr std::uint8_t default_control_pipe = 0;
using usb::standard_in;
using usb::vendor_out;

}  // namespace

WinUsbDriver::WinUsbDriver(std::unique_ptr<Device> device, std::optional<InterfaceZero> shown,
                           const usb::TimeLimits& limits)
    : device_(std::move(device)), interface_(std::move(shown)), limits_(limits) {
  // WinUSB's own limit for the default control pipe is 5 s.
  device_->limit_transfers(default_control_pipe, limits_.control_ms);
  if (interface_) limit_pipes();
}

void WinUsbDriver::limit_pipes() {
  for (const ezusb::PipeEntry& pipe : interface_->pipes) {
    device_->limit_transfers(pipe.endpoint, limits_.bulk_ms);
  }
}

const InterfaceZero* WinUsbDriver::interface_zero() {
  if (!interface_ && !gone_) {
    interface_ = device_->interface_zero();
    if (interface_) limit_pipes();
  }
  return interface_ ? &*interface_ : nullptr;
}

Outcome WinUsbDriver::noted(Outcome outcome) {
  if (outcome.device_gone) gone_ = true;
  return outcome;
}

std::optional<std::uint32_t> WinUsbDriver::control(const Setup& setup,
                                                   std::span<std::uint8_t> data) {
  if (gone_ || data.size() > UINT16_MAX) return std::nullopt;
  const Outcome outcome = noted(device_->control(setup, data));
  if (outcome.failed) return std::nullopt;
  return outcome.moved;
}

// A transfer cut short by the time limit or a stall still reports the bytes
// that moved before it: they reached the device, or the caller's buffer.
std::uint32_t WinUsbDriver::bulk(std::uint8_t endpoint, const Outcome& outcome) {
  noted(outcome);
  if (outcome.failed && !outcome.device_gone) device_->reset(endpoint);
  return gone_ ? 0 : outcome.moved;
}

// Asks the device for its configuration, as the libusb driver does, so that a
// device that has gone answers 0 here too; the pipes are those of interface 0,
// which WinUSB keeps for the handle.
std::uint32_t WinUsbDriver::pipe_information(std::span<std::uint8_t> table) {
  std::uint8_t active = 0;
  if (control({standard_in, get_configuration, 0, 0}, std::span(&active, 1)) != 1u) return 0;
  const InterfaceZero* interface = interface_zero();
  if (interface == nullptr) return 0;
  return usb::write_pipe_table(*interface, table);
}

std::uint32_t WinUsbDriver::device_descriptor(std::span<std::uint8_t> descriptor) {
  if (gone_) return 0;
  std::array<std::uint8_t, ezusb::device_descriptor_size> bytes{};
  const Outcome outcome = noted(device_->device_descriptor(bytes));
  if (outcome.failed) return 0;
  const auto count = std::min<std::size_t>({outcome.moved, bytes.size(), descriptor.size()});
  std::copy_n(bytes.begin(), count, descriptor.begin());
  return static_cast<std::uint32_t>(count);
}

// Host to device only: the request has no buffer for an answer. Every byte of
// the data stage is the record's data byte.
std::optional<std::uint32_t> WinUsbDriver::vendor_request(const ezusb::VendorRequest& request) {
  if (request.direction != 0) return std::nullopt;
  std::vector<std::uint8_t> data(request.length, request.data);
  return control({vendor_out, request.request, request.value, request.index}, data);
}

std::optional<std::uint32_t> WinUsbDriver::anchor_download(std::uint16_t offset,
                                                           std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> copy(data.begin(), data.end());
  return control({vendor_out, protocol::facts.firmware_load_request, offset, 0}, copy);
}

std::uint32_t WinUsbDriver::bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) {
  const int endpoint = endpoint_of(pipe);
  if (gone_ || endpoint < 0 || !ezusb::is_in_endpoint(static_cast<std::uint8_t>(endpoint)) ||
      std::uint64_t{buffer.size()} > ULONG_MAX) {
    return 0;
  }
  const auto address = static_cast<std::uint8_t>(endpoint);
  return bulk(address, device_->read(address, buffer));
}

std::uint32_t WinUsbDriver::bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) {
  const int endpoint = endpoint_of(pipe);
  if (gone_ || endpoint < 0 || ezusb::is_in_endpoint(static_cast<std::uint8_t>(endpoint)) ||
      std::uint64_t{data.size()} > ULONG_MAX) {
    return 0;
  }
  const auto address = static_cast<std::uint8_t>(endpoint);
  return bulk(address, device_->write(address, data));
}

int WinUsbDriver::endpoint_of(std::uint32_t pipe) {
  const InterfaceZero* interface = interface_zero();
  if (interface == nullptr || pipe >= interface->pipes.size()) return -1;
  return interface->pipes[pipe].endpoint;
}

}  // namespace winusb

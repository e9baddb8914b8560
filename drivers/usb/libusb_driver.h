// The driver of one opened device: each EZ-USB request becomes one libusb
// transfer with a time limit. A device that has gone answers every request
// with count 0, as libusb fails every transfer on it.
#pragma once

#include <cstdint>
#include <vector>

#include "driver.h"
#include "interface_zero.h"
#include "libusb_resources.h"
#include "usb_device.h"

namespace usb {

class LibusbDriver final : public drivers::Driver {
 public:
  // Takes a handle whose interface 0 is claimed, and the context it belongs to.
  LibusbDriver(Context context, DeviceHandle handle, const InterfaceZero& interface,
               const TimeLimits& limits);
  ~LibusbDriver() override;
  LibusbDriver(const LibusbDriver&) = delete;
  LibusbDriver& operator=(const LibusbDriver&) = delete;

  std::uint32_t pipe_information(std::span<std::uint8_t> table) override;
  std::uint32_t device_descriptor(std::span<std::uint8_t> descriptor) override;
  std::optional<std::uint32_t> vendor_request(const ezusb::VendorRequest& request) override;
  std::uint32_t bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) override;
  std::uint32_t bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) override;
  std::optional<std::uint32_t> anchor_download(std::uint16_t offset,
                                               std::span<const std::uint8_t> data) override;
  int endpoint_of(std::uint32_t pipe) override;

 private:
  // The bytes of the data stage, or none when the transfer failed.
  std::optional<std::uint32_t> control(std::uint8_t request_type, std::uint8_t request,
                                       std::uint16_t value, std::uint16_t index,
                                       std::span<std::uint8_t> data);
  std::uint32_t bulk(std::uint8_t endpoint, std::span<std::uint8_t> data);
  void use_pipes(const InterfaceZero& interface);

  Context context_;  // outlives the handle
  DeviceHandle handle_;
  std::vector<std::uint8_t> endpoints_;
  TimeLimits limits_;
};

}  // namespace usb

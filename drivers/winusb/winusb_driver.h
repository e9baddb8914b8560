// The driver of a real instrument on Windows: the EZ-USB requests answered
// through WinUSB, with the same transfers on the wire as the libusb driver
// (drivers/usb/) makes for them. A device that has gone answers nothing more.
#pragma once

#include <memory>
#include <vector>

#include "driver.h"
#include "usb_device.h"
#include "winusb_device.h"

namespace winusb {

class WinUsbDriver : public drivers::Driver {
 public:
  // `shown`, when the search read it, is what the device showed at the open;
  // otherwise interface 0 is read at the first request that needs its pipes.
  WinUsbDriver(std::unique_ptr<Device> device, std::optional<InterfaceZero> shown,
               const usb::TimeLimits& limits);

  std::uint32_t pipe_information(std::span<std::uint8_t> table) override;
  std::uint32_t device_descriptor(std::span<std::uint8_t> descriptor) override;
  std::optional<std::uint32_t> vendor_request(const ezusb::VendorRequest& request) override;
  std::optional<std::uint32_t> anchor_download(std::uint16_t offset,
                                               std::span<const std::uint8_t> data) override;
  std::uint32_t bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) override;
  std::uint32_t bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) override;
  int endpoint_of(std::uint32_t pipe) override;

 private:
  std::optional<std::uint32_t> control(const Setup& setup, std::span<std::uint8_t> data);
  std::uint32_t bulk(std::uint8_t endpoint, const Outcome& outcome);
  // Notes a request's outcome: after a device has gone, nothing is sent.
  Outcome noted(Outcome outcome);
  // Interface 0 with its pipes, each under the time limit; none when unreadable.
  const InterfaceZero* interface_zero();
  // Bulk transfers on each pipe of interface 0 end at the time limit.
  void limit_pipes();

  std::unique_ptr<Device> device_;
  std::optional<InterfaceZero> interface_;
  usb::TimeLimits limits_;
  bool gone_ = false;
};

}  // namespace winusb

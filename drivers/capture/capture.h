// A driver that passes every request on to another driver and writes both halves
// of it, submission and completion, to a classic pcap file of USB traffic (link
// type 220, the 64-byte Linux usbmon header) that Wireshark and tshark read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "driver.h"

namespace drivers {

// Why a capture file cannot be made at `path`, as its user is told it (it exists
// already, its folder is missing or not writable); none when it can. Finds out by
// making the file as a capture does, and removes it again.
std::optional<std::string> capture_path_problem(const std::string& path);

class CaptureDriver final : public Driver {
 public:
  // Creates `path` and takes `inner`; null when the file exists already or
  // cannot be created (and `inner` is gone).
  static std::unique_ptr<CaptureDriver> create(const std::string& path,
                                               std::unique_ptr<Driver> inner);
  ~CaptureDriver() override;

  std::uint32_t pipe_information(std::span<std::uint8_t> table) override;
  std::uint32_t device_descriptor(std::span<std::uint8_t> descriptor) override;
  std::uint32_t vendor_request(const ezusb::VendorRequest& request) override;
  std::uint32_t bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) override;
  std::uint32_t bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) override;
  std::uint32_t anchor_download(std::uint16_t offset, std::span<const std::uint8_t> data) override;
  int endpoint_of(std::uint32_t pipe) override { return inner_->endpoint_of(pipe); }

 private:
  struct Transfer;
  CaptureDriver(int file, std::unique_ptr<Driver> inner) : file_(file), inner_(std::move(inner)) {}
  void write_record(const Transfer& transfer, char type, std::int32_t status, std::uint32_t length,
                    std::span<const std::uint8_t> data);
  void write_submission(const Transfer& transfer, std::span<const std::uint8_t> data);
  void write_completion(const Transfer& transfer, std::uint32_t count,
                        std::span<const std::uint8_t> data);

  int file_;
  std::unique_ptr<Driver> inner_;
  std::uint64_t next_id_ = 1;
};

}  // namespace drivers

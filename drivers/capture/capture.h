// A driver that passes every request on to another driver and writes both halves
// of it, submission and completion, to a classic pcap file of USB traffic (link
// type 220, the 64-byte Linux usbmon header) that Wireshark and tshark read.
//
// Both records of a request go out in one write(2) when the request has been
// answered, so they are in the file when it returns. A write that the file
// system cuts short (a full disk) is cut back to the last whole request, and
// the capture stops there: the file stays a valid capture, made read-only to
// say that it was cut short, and the instrument goes on uncaptured. The file
// is open only while a handle uses the driver: a kept driver closes it when
// its last handle closes and appends to it again at the next open. Only a
// regular file is ever written: a link, a FIFO, a socket or a device in its
// place is refused, without waiting on it, and a reopen opens only the file
// that the capture made (the same device and inode).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver.h"

namespace drivers {

// Why a capture file cannot be made at `path`, as its user is told it (it exists
// already or is not a regular file, its folder is missing or not writable);
// none when it can. Makes, opens and removes nothing at `path` (another
// process's open of it is never disturbed): on POSIX it asks the folder, and a
// file without a name in it takes the header (Windows still makes the file and
// removes it again).
std::optional<std::string> capture_path_problem(const std::string& path);

class CaptureDriver final : public Driver {
 public:
  // Creates `path` with the pcap header and takes `inner`; null when the file
  // exists already or cannot be created or written (and `inner` is gone).
  static std::unique_ptr<CaptureDriver> create(const std::string& path,
                                               std::unique_ptr<Driver> inner);
  ~CaptureDriver() override;

  std::uint32_t pipe_information(std::span<std::uint8_t> table) override;
  std::uint32_t device_descriptor(std::span<std::uint8_t> descriptor) override;
  std::optional<std::uint32_t> vendor_request(const ezusb::VendorRequest& request) override;
  std::uint32_t bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) override;
  std::uint32_t bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) override;
  std::optional<std::uint32_t> anchor_download(std::uint16_t offset,
                                               std::span<const std::uint8_t> data) override;
  int endpoint_of(std::uint32_t pipe) override { return inner_->endpoint_of(pipe); }
  void opened() override;
  void closed() override;

 private:
  struct Transfer;
  struct Time {
    std::int64_t seconds;
    std::int32_t microseconds;
  };
  CaptureDriver(std::string path, std::unique_ptr<Driver> inner);
  static Time now();
  void add_record(const Transfer& transfer, char type, Time time, std::int32_t status,
                  std::uint32_t length, std::span<const std::uint8_t> data);
  // The two records of one request, in one write.
  void write_request(const Transfer& transfer, Time submitted, std::span<const std::uint8_t> sent,
                     bool done, std::uint32_t count, std::span<const std::uint8_t> received);
  // One bulk transfer made by `move` (the inner driver's read or write): its
  // records on the pipe's endpoint, or on the bare `direction` for a pipe without
  // one; what went out in the submission, what came back in the completion.
  template <typename Move>
  std::uint32_t bulk(std::uint32_t pipe, std::uint8_t direction, std::size_t length,
                     std::span<const std::uint8_t> sent, std::span<const std::uint8_t> received,
                     Move move);
  // Makes `file` the capture's, appended to from its end.
  void take(int file);
  void reopen();
  void close_file();

  std::string path_;
  int file_ = -1;
  off_t whole_size_ = 0;  // the file's size up to the last whole request
  dev_t device_ = 0;      // which file it is, so that a reopen finds the same one
  ino_t inode_ = 0;
  bool stopped_ = false;
  std::uint32_t users_ = 0;
  std::unique_ptr<Driver> inner_;
  std::uint64_t next_id_ = 1;
  std::vector<std::uint8_t> records_;  // kept between requests: no allocation per record
};

}  // namespace drivers

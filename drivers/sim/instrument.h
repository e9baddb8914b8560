// A simulated instrument: the firmware model behind the EZ-USB driver requests,
// with the default pipe table. It keeps a history of its requests only when
// asked (a test that inspects them), so that a process using it for days stays
// the same size.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "driver.h"
#include "firmware.h"

namespace sim {

enum class RequestKind {
  pipe_information,
  device_descriptor,
  vendor,
  bulk_read,
  bulk_write,
  anchor_download,
};

struct Request {
  RequestKind kind;
  std::uint32_t pipe = 0;          // bulk requests
  std::uint8_t endpoint = 0;       // bulk requests
  std::uint16_t address = 0;       // vendor value, anchor offset
  std::uint32_t length = 0;        // bytes asked for
  std::uint32_t count = 0;         // bytes moved
  std::vector<std::uint8_t> data;  // bytes sent, or bytes received
  bool cpu_held = false;           // at the moment of the request
  Firmware::Clock::time_point time;
};

class Instrument final : public drivers::Driver {
 public:
  explicit Instrument(const Options& options);

  std::uint32_t pipe_information(std::span<std::uint8_t> table) override;
  std::uint32_t device_descriptor(std::span<std::uint8_t> descriptor) override;
  std::optional<std::uint32_t> vendor_request(const ezusb::VendorRequest& request) override;
  std::uint32_t bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) override;
  std::uint32_t bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) override;
  std::optional<std::uint32_t> anchor_download(std::uint16_t offset,
                                               std::span<const std::uint8_t> data) override;
  int endpoint_of(std::uint32_t pipe) override;

  Firmware& firmware() { return firmware_; }
  Options& options() { return firmware_.options(); }

  // Whether instruments made from now on keep their history; off unless a test
  // program asks.
  static void keep_history_by_default(bool keep);
  // Keeping no history drops what was kept.
  void keep_history(bool keep);
  // Every request taken while the history was kept, in order.
  const std::vector<Request>& requests() const { return requests_; }
  void clear_requests() { requests_.clear(); }

 private:
  // The history entry of a request that has just arrived, or null when no
  // history is kept.
  Request* record(RequestKind kind, std::uint32_t length);
  // The endpoint of a pipe that a bulk request reaches, or -1 (no such pipe, or the link is down).
  int reachable_endpoint(std::uint32_t pipe);

  Firmware firmware_;
  bool keep_history_;
  std::vector<Request> requests_;
};

// The instrument's standard device descriptor.
std::array<std::uint8_t, ezusb::device_descriptor_size> device_descriptor_bytes();

// The default pipe table: pipe 0 bulk OUT 0x02, pipe 1 bulk OUT 0x01, pipe 2 bulk IN 0x81.
inline constexpr std::uint8_t pipe_endpoints[] = {protocol::facts.data_endpoint,
                                                  protocol::facts.command_endpoint,
                                                  protocol::facts.reply_endpoint};
// The most that one bulk request moves, as the pipe table gives it; a longer
// request moves this much and reports it.
inline constexpr std::uint32_t max_transfer_size = ezusb::default_maximum_transfer_size;

}  // namespace sim

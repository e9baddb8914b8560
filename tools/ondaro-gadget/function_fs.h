// One FunctionFS function, mounted at a folder: its ep0 takes the descriptors
// and strings of interface 0, then gives the events of the bus and the control
// requests; ep1, ep2... are the endpoints in descriptor order. The device
// controller numbers the endpoints itself, so the host may see other
// addresses than the ones asked for; the order stays.
#pragma once

#include <linux/usb/functionfs.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gadget {

// The descriptors of a vendor-specific interface 0 with these bulk endpoints
// (none for an FX2 awaiting its firmware), at full speed (64-byte packets)
// and high speed (512). Control requests of every recipient reach ep0, also
// before the host has chosen a configuration: the FX2's loader request is
// addressed to the device.
std::vector<std::uint8_t> interface_descriptors(std::span<const std::uint8_t> endpoints);

class FunctionFs {
 public:
  explicit FunctionFs(std::string mount_point) : mount_point_(std::move(mount_point)) {}
  ~FunctionFs() { close(); }
  FunctionFs(const FunctionFs&) = delete;
  FunctionFs& operator=(const FunctionFs&) = delete;

  // Opens ep0, writes the descriptors and opens the endpoint files; the problem
  // when one of these fails.
  std::optional<std::string> open(std::span<const std::uint8_t> endpoints);
  // Closes every file, which resets the function to take descriptors again.
  void close();

  int ep0() const { return ep0_; }
  // The file of the endpoint at `index` in descriptor order.
  int endpoint(std::size_t index) const { return endpoints_.at(index); }
  std::size_t endpoint_count() const { return endpoints_.size(); }

 private:
  std::string mount_point_;
  int ep0_ = -1;
  std::vector<int> endpoints_;
};

}  // namespace gadget

// What the tests of real devices share: a port opened by name that closes
// itself (before the mocked bus goes), and its version query.
#pragma once

#include <cstdint>
#include <string>

#include "link_state.h"

namespace usb_test {

class Port {
 public:
  explicit Port(const std::string& name);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  std::int32_t handle() const { return handle_; }
  device_link::Handle link_handle() const { return device_link::handle_from_slot(handle_); }

 private:
  std::int32_t handle_;
};

// The version reply, or "" when the query failed.
std::string version_of(std::int32_t handle);
// The same through raw transfers: the query by SendPipe, its 64-byte reply by
// GetUSBDataX, whose block says how much came; "" when either fails.
std::string version_by_raw_transfers(std::int32_t handle);

}  // namespace usb_test

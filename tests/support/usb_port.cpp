#include "usb_port.h"

#include "ondaro.h"
#include "support.h"

namespace usb_test {

Port::Port(const std::string& name) : handle_(SetPortOpen(test::narrow(name).get())) {}

Port::~Port() {
  if (handle_ != 0) SetPortClose(handle_);
}

std::string version_of(std::int32_t handle) {
  char text[65] = {};
  if (_GetVersion(handle, text) == 0) return "";
  return text;
}

}  // namespace usb_test

/*
 * Opens and closes a device port by name for tests and reads its version, either through
 * _GetVersion or with the raw query and reply.
 */
#include "usb_port.h"

#include <vector>

#include "ezusb.h"
#include "ondaro.h"
#include "protocol.h"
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

std::string version_by_raw_transfers(std::int32_t handle) {
  std::uint8_t query[64] = {device_link::version_query_code};
  if (SendPipe(handle, query, 64, device_link::EpCommande) != 1) return "";
  // Four bytes of count, 64 of reply and a zero that ends the text even when the reply fills its
  // block.
  std::vector<std::uint8_t> reply(4 + 64 + 1, 0);
  test::set_block_count(reply.data(), 64);
  if (GetUSBDataX(handle, reply.data(), device_link::EpReponse) != 64 ||
      test::block_count(reply.data()) != 64) {
    return "";
  }
  return reinterpret_cast<const char*>(reply.data() + 4);
}

}  // namespace usb_test

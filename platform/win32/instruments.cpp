// The Windows DLLs open devices through the EZ-USB kernel driver, which says
// nothing of why an open failed, and have no search of the bus of their own.
#include "platform.h"

namespace platform {

const char* explain_open_failure(const char*) {
  return "no explanation available: the Windows libraries open devices through the EZ-USB "
         "driver, which gives no reason";
}

std::int32_t list_instruments(ondaro_instrument*, std::uint32_t, const char** problem) {
  *problem =
      "listing not available: the Windows libraries have no search of the USB bus of their own";
  return -1;
}

}  // namespace platform

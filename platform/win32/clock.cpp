/*
 * Reads the system's millisecond counter, which wraps to 0 after about 49.7 days of uptime.
 */
#include <windows.h>

#include "platform.h"

namespace platform {

std::uint32_t tick_count() { return GetTickCount(); }

}  // namespace platform

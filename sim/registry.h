// Every simulated instrument of the process, one per distinct device name,
// alive for the rest of the process.
#pragma once

#include <string_view>

#include "driver.h"
#include "instrument.h"

namespace sim {

// The driver for a simulated instrument's name, made at its first open: the
// instrument, or the capture writer around it. Null for a malformed name or a
// capture file that already exists.
posix::Driver* open_instrument(std::string_view name);

// The instrument that a name has opened, or null.
Instrument* find_instrument(std::string_view name);

// Ends every instrument and closes its capture, as an unload does; only while
// no handle refers to one. For programs that open names without end.
void end_instruments();

}  // namespace sim

// Every simulated instrument of the process, one per distinct device name, is a
// kept driver (kept_drivers.h), alive until the limit of kept drivers ends it.
#pragma once

#include <string_view>

#include "instrument.h"

namespace sim {

// The instrument that a name has opened, or null.
Instrument* find_instrument(std::string_view name);

}  // namespace sim

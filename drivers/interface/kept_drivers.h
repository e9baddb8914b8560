// Drivers that live beyond their handles, one per distinct device name (the
// simulated instruments): a later open of the same name answers with the same
// driver, and a test can look inside the device behind it. Beyond
// kept_drivers_limit of them, the least recently used that no handle holds is
// ended; its name opens a new one next time. Not guarded here: the handle
// table opens and closes drivers, and so reaches this map, under its lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "driver.h"

namespace drivers {

// The most drivers kept, held by a handle or not (a simulated instrument takes
// some 65 KB); beyond it, only those that handles hold.
inline constexpr std::size_t kept_drivers_limit = 256;

// The driver kept for `name`, now held by one handle more; or null.
Driver* take_kept_driver(std::string_view name);

// The device behind it (what a capture writer wraps, or the driver itself), or null.
Driver* kept_device(std::string_view name);

// Keeps `driver` for `name`, held by one handle; `device` is the device it
// answers for, inside it or itself. Returns the driver kept for the name (the
// one before, if any).
Driver* keep_driver(std::string_view name, std::unique_ptr<Driver> driver, Driver& device);

// One handle fewer holds the kept `driver`.
void release_kept_driver(Driver* driver);

// Ends every kept driver (closing its capture), as an unload does; only while
// no handle refers to one. For programs that open names without end.
void end_kept_drivers();

}  // namespace drivers

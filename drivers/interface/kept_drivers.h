// Drivers that live for the rest of the process, one per distinct device name
// (the simulated instruments): a later open of the same name answers with the
// same driver, and a test can look inside the device behind it. Not guarded
// here: the handle table opens drivers, and so reaches this map, under its lock.
#pragma once

#include <memory>
#include <string_view>

#include "driver.h"

namespace drivers {

// The driver kept for `name`, or null.
Driver* kept_driver(std::string_view name);

// The device behind it (what a capture writer wraps, or the driver itself), or null.
Driver* kept_device(std::string_view name);

// Keeps `driver` for `name`; `device` is the device it answers for, inside it
// or itself. Returns the driver kept for the name (the one before, if any).
Driver* keep_driver(std::string_view name, std::unique_ptr<Driver> driver, Driver& device);

// Ends every kept driver (closing its capture), as an unload does; only while
// no handle refers to one. For programs that open names without end.
void end_kept_drivers();

}  // namespace drivers

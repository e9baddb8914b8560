/*
 * Null also when the name's kept driver is not a simulated instrument.
 */
#include "registry.h"

#include "kept_drivers.h"

namespace sim {

Instrument* find_instrument(std::string_view name) {
  return dynamic_cast<Instrument*>(drivers::kept_device(name));
}

}  // namespace sim

#include "posix.h"
#include "registry.h"

namespace posix {

OpenedDriver resolve_device_name(std::string_view name) {
  if (sim::is_simulated_name(name)) return {sim::open_instrument(name), nullptr};
  return {};
}

}  // namespace posix

#include "open_failure.h"

#include "driver_kinds.h"

namespace ondactl {

std::optional<std::string> open_failure(const std::string& device) {
  const auto cause = drivers::explain_open_failure(device);
  if (!cause) return std::nullopt;
  return "device '" + device + "' does not open: " + *cause;
}

}  // namespace ondactl

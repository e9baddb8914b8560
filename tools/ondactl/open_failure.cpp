#include "open_failure.h"

#include "driver_kinds.h"

namespace ondactl {

std::string open_failure(const std::string& device) {
  const std::string what = "device '" + device + "'";
  if (const auto cause = drivers::explain_open_failure(device)) {
    return what + " does not open: " + *cause;
  }
  return what + " did not open, yet opens when tried again: it may have been busy a moment ago";
}

}  // namespace ondactl

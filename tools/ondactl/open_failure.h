// Why the device did not open, for the message that says so.
#pragma once

#include <optional>
#include <string>

#include "exports.h"

namespace ondactl {

// "device 'NAME' does not open: CAUSE", the cause that the library's
// ondaro_explain_open finds trying the name again: what is wrong with the
// name, what the search of the USB bus found, what keeps the capture file
// from being made. None when the device opens when tried again.
std::optional<std::string> open_failure(const Exports& exports, const std::string& device);

// The CAUSE alone.
std::optional<std::string> open_failure_cause(const Exports& exports, const std::string& device);

}  // namespace ondactl

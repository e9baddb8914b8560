// Why the device did not open, for the message that says so.
#pragma once

#include <optional>
#include <string>

namespace ondactl {

// "device 'NAME' does not open: CAUSE", the cause found by the driver layer
// that the libraries are built from, trying the name again: what is wrong with
// the name, what the search of the USB bus found, what keeps the capture file
// from being made. None when the device opens when tried again.
std::optional<std::string> open_failure(const std::string& device);

}  // namespace ondactl

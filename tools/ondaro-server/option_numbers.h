#pragma once
// The numbers of an option that takes several, "1e6,2.5e5": each a finite
// decimal number as ondactl reads one, separated by commas.

#include <string_view>
#include <vector>

namespace server {

// ondactl::UsageError when one is not such a number: "--volts: 'x' in '0,x' is not a number".
std::vector<double> decimal_numbers_of(std::string_view option, std::string_view text);

}  // namespace server

// Checks for numeric options: one message for text that is not a number, and
// one for a number out of range, each naming the option.
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace ondactl {

// A decimal integer, optionally negative, in min..max.
CLI::Validator whole_number(std::int64_t min, std::int64_t max);

// A finite decimal number in min..max.
CLI::Validator decimal_number(double min, double max);

}  // namespace ondactl

// The lines a command prints on standard output: a label in a column of its
// own, then what it reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ondactl {

void print_field(std::string_view label, std::string_view value);

// "1 byte", "64 bytes".
std::string count_of(std::size_t count, std::string_view noun);

}  // namespace ondactl

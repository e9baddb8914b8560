#include "report.h"

#include <iomanip>
#include <iostream>
#include <string>

namespace ondactl {

void print_field(std::string_view label, std::string_view value) {
  std::cout << std::left << std::setw(13) << std::string(label) + ":" << value << '\n';
}

std::string count_of(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace ondactl

/*
 * Splits an option's text at its commas and turns each piece into a double, stopping with a
 * UsageError at the first piece that is refused.
 */
#include "option_numbers.h"

#include <string>

#include "errors.h"
#include "numbers.h"

namespace server {

std::vector<double> decimal_numbers_of(std::string_view option, std::string_view text) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // After the last comma, npos - start is still larger than what remains, so substr takes the
    // rest.
    const std::string_view part = text.substr(start, comma - start);
    const auto reading = ondactl::read_decimal_number(part);
    if (reading.outcome != ondactl::NumberOutcome::read) {
      throw ondactl::UsageError(std::string(option) + ": '" + std::string(part) + "' in '" +
                                std::string(text) + "' is not a finite number");
    }
    numbers.push_back(reading.value);
    if (comma == std::string_view::npos) return numbers;
    start = comma + 1;
  }
}

}  // namespace server

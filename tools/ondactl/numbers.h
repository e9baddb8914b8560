// Numbers as a person reads them, the same in options and in sample files:
// decimal, a leading zero changing nothing ("010" is ten), or hexadecimal only
// after an explicit 0x. Each option's text is read once, by these rules alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace ondactl {

enum class NumberOutcome { read, not_a_number, out_of_range };

template <typename Number>
struct NumberReading {
  NumberOutcome outcome;
  Number value;  // when read
};

// An optional sign, then decimal digits, or 0x and hexadecimal digits; blanks
// around it are allowed. Digits that do not fit 64 bits are out of range.
NumberReading<std::int64_t> read_whole_number(std::string_view text);

// An optional sign, then a finite decimal number ("2.5", "1e3"). Infinity is
// out of range; "nan" is not a number.
NumberReading<double> read_decimal_number(std::string_view text);

// Options that hand the number read to `store`; text that is not such a
// number, or a number outside min..max, is bad usage named by the option.
CLI::Option* add_whole_number_option(CLI::App& command, const std::string& name,
                                     std::function<void(std::int64_t)> store, std::int64_t min,
                                     std::int64_t max, const std::string& description);
CLI::Option* add_decimal_number_option(CLI::App& command, const std::string& name,
                                       std::function<void(double)> store, double min, double max,
                                       const std::string& description);

// The same, storing into a variable whose type holds min..max.
template <typename Target>
CLI::Option* add_whole_number_option(CLI::App& command, const std::string& name, Target& target,
                                     std::int64_t min, std::int64_t max,
                                     const std::string& description) {
  return add_whole_number_option(
      command, name, [&target](std::int64_t value) { target = static_cast<Target>(value); }, min,
      max, description);
}
inline CLI::Option* add_decimal_number_option(CLI::App& command, const std::string& name,
                                              double& target, double min, double max,
                                              const std::string& description) {
  return add_decimal_number_option(
      command, name, [&target](double value) { target = value; }, min, max, description);
}

}  // namespace ondactl

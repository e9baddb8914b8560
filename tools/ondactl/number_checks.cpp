/*
 * Makes CLI11 validators that read an option's whole text with std::from_chars and answer with a
 * message, or with an empty string when the number is in range.
 */
#include "number_checks.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>

namespace ondactl {
namespace {

template <typename Number>
std::string range_text(Number min, Number max) {
  std::ostringstream out;
  out << min << ".." << max;
  return out.str();
}

template <typename Number>
bool is_nan(Number value) {
  if constexpr (std::is_floating_point_v<Number>) return std::isnan(value);
  return false;
}

// The check of a number that std::from_chars reads: digits that overflow make a
// number out of range, not text that is no number.
template <typename Number>
CLI::Validator number_check(Number min, Number max, const char* kind) {
  return CLI::Validator(
      [min, max, kind](std::string& text) -> std::string {
        Number value{};
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        // Text left over after the number, as in "12x", makes it no number. NaN is caught here
        // because it compares false with both limits and would pass the range test.
        if (text.empty() || stop != end || error == std::errc::invalid_argument || is_nan(value)) {
          return "'" + text + "' is not " + kind;
        }
        // On overflow from_chars leaves value at 0, which may lie in range, so the error is tested
        // as well.
        if (error != std::errc() || value < min || value > max) {
          return text + " is out of range " + range_text(min, max);
        }
        return {};
      },
      range_text(min, max));
}

}  // namespace

CLI::Validator whole_number(std::int64_t min, std::int64_t max) {
  return number_check(min, max, "a whole number");
}

CLI::Validator decimal_number(double min, double max) { return number_check(min, max, "a number"); }

}  // namespace ondactl

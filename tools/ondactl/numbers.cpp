/*
 * Reads numbers by rules set around std::from_chars and hangs the readers on CLI11 options. Each
 * reader strips blanks and one sign, parses the rest and reports an outcome beside the value. The
 * option's callback turns a bad outcome or a value outside the limits into a CLI::ValidationError
 * and calls store when neither applies, so a refused number leaves the target as it was.
 */
#include "numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace ondactl {
namespace {

std::string_view without_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // For "  7 " the first and the last non-blank are both at index 2, so the length is 1.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The sign in front of the text, taken off it: whether it is a minus.
bool take_sign(std::string_view& text) {
  // One sign goes: "+-5" leaves "-5", which both readers then refuse.
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  const bool minus = text[0] == '-';
  text.remove_prefix(1);
  return minus;
}

// from_chars reads a sign of its own; a digit must come first.
bool starts_with_digit(std::string_view text, int base) {
  if (text.empty()) return false;
  const char c = text[0];
  if (c >= '0' && c <= '9') return true;
  return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

template <typename Number>
std::string range_text(Number min, Number max) {
  std::ostringstream out;
  out << min << ".." << max;
  return out.str();
}

// Reads the option's text once and stores the number, or names what is wrong
// as bad usage of the option.
template <typename Number, typename Reader>
CLI::Option* add_number_option(CLI::App& command, const std::string& name,
                               std::function<void(Number)> store, Number min, Number max,
                               const std::string& description, Reader read, const char* kind) {
  CLI::Option* option = command.add_option_function<std::string>(
      name,
      [name, store = std::move(store), min, max, read, kind](const std::string& text) {
        const NumberReading<Number> reading = read(text);
        if (reading.outcome == NumberOutcome::not_a_number) {
          throw CLI::ValidationError(name, "'" + text + "' is not " + kind);
        }
        // An out_of_range reading carries the value 0, which could lie within min..max, so the
        // outcome is tested first.
        if (reading.outcome == NumberOutcome::out_of_range || reading.value < min ||
            reading.value > max) {
          throw CLI::ValidationError(name, text + " is out of range " + range_text(min, max));
        }
        store(reading.value);
      },
      description);
  return option;
}

}  // namespace

NumberReading<std::int64_t> read_whole_number(std::string_view text) {
  text = without_blanks(text);
  const bool minus = take_sign(text);
  int base = 10;
  // "0x" alone is too short for the prefix: it is read as decimal, stops at the x and is no
  // number. The sign is already off, so "-0x10" gives -16.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (!starts_with_digit(text, base)) return {NumberOutcome::not_a_number, 0};
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
  // from_chars passes over all the digits even when they overflow, so leftover text is told apart
  // from a number that is too large.
  if (stop != end) return {NumberOutcome::not_a_number, 0};
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A minus allows one more: 9223372036854775808 is out of range by itself but fits as the
  // smallest 64-bit value.
  if (error != std::errc() || magnitude > most + (minus ? 1 : 0)) {
    return {NumberOutcome::out_of_range, 0};
  }
  // Negated in unsigned arithmetic: the magnitude of the smallest value has no
  // positive twin.
  const std::uint64_t bits = minus ? 0 - magnitude : magnitude;
  return {NumberOutcome::read, static_cast<std::int64_t>(bits)};
}

NumberReading<double> read_decimal_number(std::string_view text) {
  text = without_blanks(text);
  const bool minus = take_sign(text);
  // from_chars takes a minus of its own, so without this test "--5" would be read as 5.
  if (text.empty() || text[0] == '+' || text[0] == '-') return {NumberOutcome::not_a_number, 0};
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (stop != end || error == std::errc::invalid_argument || std::isnan(value)) {
    return {NumberOutcome::not_a_number, 0};
  }
  // "inf" parses without an error and is caught by isinf; "1e999" comes back with an error.
  if (error != std::errc() || std::isinf(value)) return {NumberOutcome::out_of_range, 0};
  // Adding 0 makes -0 a plain 0.
  return {NumberOutcome::read, (minus ? -value : value) + 0.0};
}

CLI::Option* add_whole_number_option(CLI::App& command, const std::string& name,
                                     std::function<void(std::int64_t)> store, std::int64_t min,
                                     std::int64_t max, const std::string& description) {
  return add_number_option(command, name, std::move(store), min, max, description,
                           read_whole_number, "a whole number");
}

CLI::Option* add_decimal_number_option(CLI::App& command, const std::string& name,
                                       std::function<void(double)> store, double min, double max,
                                       const std::string& description) {
  return add_number_option(command, name, std::move(store), min, max, description,
                           read_decimal_number, "a number");
}

}  // namespace ondactl

#pragma once
// A number in a response or an error's text, in 15 significant digits as
// printf's %.15g writes it ("0.5", "15.2587890625", "1000000", "1E-05"): all
// that a double holds for sure, without the noise of its last bits' rounding.

#include <charconv>
#include <string>

namespace scpi {

inline std::string decimal_text(double value) {
  char text[32];
  const auto end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr;
  std::string written(text, end);
  for (char& c : written) c = c == 'e' ? 'E' : c;
  return written;
}

}  // namespace scpi

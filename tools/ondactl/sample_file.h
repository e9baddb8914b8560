// Samples from a file: whole numbers read as the options read them, one a line
// or several a line separated by commas, semicolons, tabs or spaces, as a
// spreadsheet exports them (a UTF-8 byte-order mark first is skipped); # starts
// a comment, and blank lines are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ondactl {

// The longest line taken: room for the most samples of any model on one line,
// as a spreadsheet exports a row, with blanks to spare.
inline constexpr std::size_t sample_line_limit = 1 << 20;

// Reads the file at `path`, or standard input for "-". Throws UsageError naming
// the file, and the line and field that is wrong, when the file cannot be read,
// holds something that is not a 32-bit whole number or an empty field (quoted
// in part when long), holds no samples, holds more than `max_samples`, or holds
// a line longer than sample_line_limit; one line at most is held at a time.
std::vector<std::int32_t> read_sample_file(const std::string& path, std::size_t max_samples);

// The same for samples at unit scale (--scale unit): finite decimal numbers,
// as the decimal options read them.
std::vector<double> read_unit_sample_file(const std::string& path, std::size_t max_samples);

}  // namespace ondactl

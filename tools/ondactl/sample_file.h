// Samples from a file: whole numbers read as the options read them, one a line
// or several a line separated by commas, semicolons, tabs or spaces, as a
// spreadsheet exports them (a UTF-8 byte-order mark first is skipped); # starts
// a comment, and blank lines are skipped. A first line that holds no number is
// a header: skipped, and kept to be told. Two first lines of as many fields, more
// than one, make a table: one column is read (`column`, from 1), or the file is
// refused, never read across its columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondactl {

// The longest line taken: room for the most samples of any model on one line,
// as a spreadsheet exports a row, with blanks to spare.
inline constexpr std::size_t sample_line_limit = 1 << 20;

template <class Number>
struct SampleText {
  std::vector<Number> samples;
  std::optional<std::string> header;  // the first line, when it held no number
};

// Reads the file at `path`, or standard input for "-". Throws UsageError naming
// the file, and the line and field that is wrong, when the file cannot be read,
// holds something that is not a 32-bit whole number (a fraction says to read
// the file at unit scale) or an empty field (quoted in part when long), is a
// table and no column is chosen, lacks the chosen column on a line, holds no
// samples, holds more than `max_samples`, or holds a line longer than
// sample_line_limit; one line at most is held at a time.
SampleText<std::int32_t> read_sample_file(const std::string& path, std::size_t max_samples,
                                          std::optional<std::size_t> column);

// The same for samples at unit scale (--scale unit): finite decimal numbers,
// as the decimal options read them.
SampleText<double> read_unit_sample_file(const std::string& path, std::size_t max_samples,
                                         std::optional<std::size_t> column);

// Whether the file at `path` begins as a WAV file does (RIFF or RF64, then
// WAVE): such a file is read by read_wav_file (wav_file.h) instead.
bool is_wav_file(const std::string& path);

}  // namespace ondactl

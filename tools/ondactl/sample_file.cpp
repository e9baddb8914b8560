/*
 * Turns lines of text into samples, 32-bit integers or doubles, and refuses bad input with a
 * UsageError that names the source. read_file chooses standard input or an opened file;
 * read_stream then alternates next_line and read_line on one SampleReader and calls finish last,
 * which moves the results out. read_line settles the header and table questions from what earlier
 * lines left in the reader, then sends fields to read_field, which converts them through the
 * Sample type. Fields are views into the line being read, so they are used up before the next line
 * overwrites it.
 */
#include "sample_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string_view>
#include <utility>

#include "errors.h"
#include "numbers.h"
#include "report.h"

namespace ondactl {
namespace {

// The carriage return counts as a blank, so lines that end in CR LF lose it when trimmed.
constexpr std::string_view blanks = " \t\r";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A field as a message quotes it: its head alone when it is long, with every
// byte that would not show escaped (the message is text up to its first NUL).
std::string excerpt(std::string_view field) {
  // The cut counts raw bytes before printable escapes them, so the quoted text can come out longer
  // than 32 characters.
  constexpr std::size_t shown = 32;
  if (field.size() <= shown) return printable(field);
  return printable(field.substr(0, shown)) + "... (" + std::to_string(field.size()) + " bytes)";
}

// Returns a view into the same storage. All-blank text must return early, since substr throws when
// it starts at npos.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A number that is out of range still counts as a number, so a first line holding one is refused
// as a bad sample instead of being taken for a header.
bool is_number(std::string_view field) {
  return read_whole_number(field).outcome != NumberOutcome::not_a_number ||
         read_decimal_number(field).outcome != NumberOutcome::not_a_number;
}

// A field read as a whole number of 32 bits, or as a finite decimal number.
struct WholeSample {
  using Number = std::int32_t;
  // Reads into 64 bits first, so that 2147483648 is reported as too large for a sample. The
  // outcome is tested before the value is used.
  static Number read(std::string_view field, const std::string& where) {
    const NumberReading<std::int64_t> reading = read_whole_number(field);
    if (reading.outcome == NumberOutcome::not_a_number) {
      // The second reading only picks the message: 0.5 earns the hint about unit scale, a word
      // does not.
      const bool fraction = read_decimal_number(field).outcome != NumberOutcome::not_a_number;
      throw UsageError(where + "'" + excerpt(field) + "' is not a whole number" +
                       (fraction ? "; a file of fractions plays with --scale unit" : ""));
    }
    if (reading.outcome == NumberOutcome::out_of_range ||
        reading.value < std::numeric_limits<std::int32_t>::min() ||
        reading.value > std::numeric_limits<std::int32_t>::max()) {
      throw UsageError(where + excerpt(field) + " does not fit a 32-bit sample");
    }
    return static_cast<Number>(reading.value);
  }
};

// Any finite number passes here, even one outside -1..1; values_from_unit applies the rule for
// those later.
struct UnitSample {
  using Number = double;
  static Number read(std::string_view field, const std::string& where) {
    const NumberReading<double> reading = read_decimal_number(field);
    if (reading.outcome == NumberOutcome::not_a_number) {
      throw UsageError(where + "'" + excerpt(field) + "' is not a number");
    }
    if (reading.outcome == NumberOutcome::out_of_range) {
      throw UsageError(where + excerpt(field) + " is not a finite number");
    }
    return reading.value;
  }
};

// A line's fields: a comma or a semicolon separates them (two in a row make an
// empty field), or blanks alone.
std::vector<std::string_view> fields_of(std::string_view line) {
  // For example, "1, 2 3;;4" gives 1, 2, 3, an empty field and 4, and "1,2," ends in an empty
  // field. The views point into the caller's line.
  std::vector<std::string_view> fields;
  while (true) {
    const auto separator = line.find_first_of(",;");
    const std::string_view part = trimmed(line.substr(0, separator));
    if (part.empty()) fields.push_back(part);
    // The part is trimmed, so a field starts at 0. After the last field the search gives npos,
    // which ends the loop; a field with no blank after it gets an oversized count, which substr
    // cuts to the end.
    for (std::size_t at = 0; at < part.size(); at = part.find_first_not_of(blanks, at)) {
      const std::string_view field = part.substr(at, part.find_first_of(blanks, at) - at);
      fields.push_back(field);
      at += field.size();
    }
    if (separator == std::string_view::npos) return fields;
    line.remove_prefix(separator + 1);
  }
}

// A # starts a comment to the line's end.
template <class Sample>
class SampleReader {
 public:
  using Number = typename Sample::Number;

  SampleReader(std::string source, std::size_t max_samples, std::optional<std::size_t> column)
      : source_(std::move(source)), max_samples_(max_samples), column_(column) {}

  void read_line(std::string_view line) {
    // Counted before any return, so comments and blank lines keep the numbers in messages true to
    // the file.
    ++line_number_;
    if (line_number_ == 1 && line.starts_with(byte_order_mark)) {
      line.remove_prefix(byte_order_mark.size());
    }
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) return;
    const std::vector<std::string_view> fields = fields_of(line);
    // Only one header is taken, and only before the first samples: a second line of words falls
    // through and is refused by read_field. The line is copied because its buffer is reused.
    if (first_line_ == 0 && !header_ && std::none_of(fields.begin(), fields.end(), is_number)) {
      header_ = std::string(line);
      header_line_ = line_number_;
      return;
    }
    // Only the second line of samples is compared with the first. Without a column, "1,2" then
    // "3,4" is refused as a table, while "1,2" then "3" is read on as 1, 2, 3, and later lines may
    // have any width.
    if (first_line_ == 0) {
      first_line_ = line_number_;
      first_width_ = fields.size();
    } else if (!column_ && !second_seen_ && first_width_ > 1 && fields.size() == first_width_) {
      throw UsageError(source_ + ": lines " + std::to_string(first_line_) + " and " +
                       std::to_string(line_number_) + " hold " + std::to_string(first_width_) +
                       " fields each, a table of columns; pass --column N (1.." +
                       std::to_string(first_width_) + ") to play one");
    }
    // Set after the check above, which must still find it false on the second line of samples.
    second_seen_ = second_seen_ || first_line_ != line_number_;
    if (!column_) {
      for (std::size_t i = 0; i < fields.size(); ++i) read_field(fields[i], i + 1, line_number_);
      return;
    }
    // Columns count from 1, so column 3 is fields[2]. The other fields of the line are not read
    // and may hold words or nothing.
    if (*column_ > fields.size()) {
      throw UsageError(source_ + ", line " + std::to_string(line_number_) + ": no column " +
                       std::to_string(*column_) + ", the line holds " +
                       count_of(fields.size(), "field"));
    }
    read_field(fields[*column_ - 1], *column_, line_number_);
  }

  // The next line of `in` without its line feed, into `line`; false at the end.
  // Nothing longer than sample_line_limit is held: such a line is refused.
  bool next_line(std::streambuf& in, std::string& line) const {
    line.clear();
    // The byte stays an int until it is known not to be the end, so byte 0xFF is not mistaken for
    // eof. The size is tested before the byte is added, so a line of exactly the limit passes.
    // read_line has not counted this line yet, hence the + 1 in the message.
    for (int next = in.sbumpc(); next != std::char_traits<char>::eof(); next = in.sbumpc()) {
      if (next == '\n') return true;
      if (line.size() == sample_line_limit) {
        throw UsageError(source_ + ", line " + std::to_string(line_number_ + 1) +
                         " is longer than " + std::to_string(sample_line_limit) +
                         " bytes, more than a line of samples needs");
      }
      line.push_back(static_cast<char>(next));
    }
    // A last line without a line feed still counts as a line; an empty one here means that the
    // input ended after a line feed.
    return !line.empty();
  }

  // Call it once, after the last line, because it moves the samples and the header out.
  SampleText<Number> finish() {
    if (samples_.empty()) {
      // A lone line of words is no header: what is wrong with it is told.
      if (header_) {
        // No field of a header is a number, so the first read_field throws and names the header's
        // own line.
        const std::vector<std::string_view> fields = fields_of(*header_);
        for (std::size_t i = 0; i < fields.size(); ++i) read_field(fields[i], i + 1, header_line_);
      }
      throw UsageError(source_ + " holds no samples");
    }
    return {std::move(samples_), std::move(header_)};
  }

 private:
  void read_field(std::string_view field, std::size_t field_number, std::size_t line_number) {
    const std::string where = source_ + ", line " + std::to_string(line_number) + ", field " +
                              std::to_string(field_number) + ": ";
    if (field.empty()) throw UsageError(where + "empty");
    const Number value = Sample::read(field, where);
    // Tested after the conversion, so a malformed field is reported as such even when the limit is
    // reached; exactly max_samples are accepted.
    if (samples_.size() == max_samples_) {
      throw UsageError(source_ + " holds more than " + std::to_string(max_samples_) +
                       " samples, the most that the model uploads");
    }
    samples_.push_back(value);
  }

  std::string source_;
  std::size_t max_samples_;
  std::optional<std::size_t> column_;
  std::size_t line_number_ = 0;
  std::optional<std::string> header_;
  std::size_t header_line_ = 0;
  std::size_t first_line_ = 0;  // the first line of samples
  std::size_t first_width_ = 0;
  bool second_seen_ = false;
  std::vector<Number> samples_;
};

template <class Sample>
SampleText<typename Sample::Number> read_stream(std::istream& in, const std::string& source,
                                                std::size_t max_samples,
                                                std::optional<std::size_t> column) {
  SampleReader<Sample> reader(source, max_samples, column);
  for (std::string line; reader.next_line(*in.rdbuf(), line);) reader.read_line(line);
  return reader.finish();
}

template <class Sample>
SampleText<typename Sample::Number> read_file(const std::string& path, std::size_t max_samples,
                                              std::optional<std::size_t> column) {
  if (path == "-") return read_stream<Sample>(std::cin, "standard input", max_samples, column);
  const std::string source = "sample file '" + path + "'";
  // With an error code a failed lookup does not throw, and a missing file is left for the opening
  // below to report.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw UsageError(source + " is a directory");
  std::ifstream in(path);
  if (!in) throw UsageError("cannot open " + source + ": " + std::strerror(errno));
  return read_stream<Sample>(in, source, max_samples, column);
}

}  // namespace

bool is_wav_file(const std::string& path) {
  // Only a regular file is looked into: a pipe would lose what was read of it.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  // Four bytes of tag, four of size, then the WAVE tag at offset 8. A file shorter than twelve
  // bytes fails the read and is no WAV file.
  std::array<char, 12> head{};
  if (!in.read(head.data(), head.size())) return false;
  const std::string_view text(head.data(), head.size());
  return (text.starts_with("RIFF") || text.starts_with("RF64")) && text.substr(8) == "WAVE";
}

SampleText<std::int32_t> read_sample_file(const std::string& path, std::size_t max_samples,
                                          std::optional<std::size_t> column) {
  return read_file<WholeSample>(path, max_samples, column);
}

SampleText<double> read_unit_sample_file(const std::string& path, std::size_t max_samples,
                                         std::optional<std::size_t> column) {
  return read_file<UnitSample>(path, max_samples, column);
}

}  // namespace ondactl

#include "sample_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <utility>

#include "errors.h"

namespace ondactl {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

class SampleReader {
 public:
  SampleReader(std::string source, std::size_t max_samples)
      : source_(std::move(source)), max_samples_(max_samples) {}

  void read_line(std::string_view line) {
    ++line_number_;
    if (trimmed(line).empty()) return;
    std::size_t field_number = 1;
    while (true) {
      const auto comma = line.find(',');
      read_field(trimmed(line.substr(0, comma)), field_number);
      if (comma == std::string_view::npos) return;
      line.remove_prefix(comma + 1);
      ++field_number;
    }
  }

  std::vector<std::int32_t> finish() {
    if (samples_.empty()) throw UsageError(source_ + " holds no samples");
    return std::move(samples_);
  }

 private:
  void read_field(std::string_view field, std::size_t field_number) {
    const std::string where = source_ + ", line " + std::to_string(line_number_) + ", field " +
                              std::to_string(field_number) + ": ";
    if (field.empty()) throw UsageError(where + "empty");
    std::int32_t value = 0;
    const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (stop != field.data() + field.size() || error == std::errc::invalid_argument) {
      throw UsageError(where + "'" + std::string(field) + "' is not a whole number");
    }
    if (error != std::errc()) {
      throw UsageError(where + std::string(field) + " does not fit a 32-bit sample");
    }
    if (samples_.size() == max_samples_) {
      throw UsageError(source_ + " holds more than " + std::to_string(max_samples_) +
                       " samples, the most that the model uploads");
    }
    samples_.push_back(value);
  }

  std::string source_;
  std::size_t max_samples_;
  std::size_t line_number_ = 0;
  std::vector<std::int32_t> samples_;
};

std::vector<std::int32_t> read_stream(std::istream& in, const std::string& source,
                                      std::size_t max_samples) {
  SampleReader reader(source, max_samples);
  for (std::string line; std::getline(in, line);) reader.read_line(line);
  if (in.bad()) throw UsageError("cannot read " + source);
  return reader.finish();
}

}  // namespace

std::vector<std::int32_t> read_sample_file(const std::string& path, std::size_t max_samples) {
  if (path == "-") return read_stream(std::cin, "standard input", max_samples);
  const std::string source = "sample file '" + path + "'";
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw UsageError(source + " is a directory");
  std::ifstream in(path);
  if (!in) throw UsageError("cannot open " + source + ": " + std::strerror(errno));
  return read_stream(in, source, max_samples);
}

}  // namespace ondactl

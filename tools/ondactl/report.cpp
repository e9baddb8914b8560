#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>

#include "errors.h"
#include "hex_bytes.h"
#include "json.h"
#include "utf8.h"

namespace ondactl {
namespace {

std::ostream* report_to = &std::cout;

// --json: the records of the commands run, in their order, each under its name.
bool json_report = false;
// Holds the members without the outer braces, so that print_json_report can still add an error
// member.
std::string json_members;

// Characters that draw nothing: C1 controls, spaces other than the plain one,
// joiners and direction marks, separators, the byte-order mark, tags.
bool shows_nothing(char32_t code) {
  return (code >= 0x80 && code <= 0xA0) || code == 0xAD || code == 0x061C || code == 0x180E ||
         (code >= 0x2000 && code <= 0x200F) || (code >= 0x2028 && code <= 0x202F) ||
         (code >= 0x205F && code <= 0x206F) || code == 0x3000 || code == 0xFEFF ||
         (code >= 0xFFF9 && code <= 0xFFFB) || (code >= 0xE0000 && code <= 0xE007F);
}

// A line feed inside the message is escaped by printable, which keeps each message on one line.
void print_message(std::string_view prefix, std::string_view message) {
  std::cerr << "ondactl: " << prefix << printable(message) << '\n';
}

}  // namespace

void print_field(std::string_view label, std::string_view value) {
  if (json_report) return;
  // setw pads the next item alone, so label and colon are joined first: "send:" gets 8 blanks. A
  // longer label is not cut.
  report_stream() << std::left << std::setw(13) << std::string(label) + ":" << printable(value)
                  << '\n';
}

void print_columns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Grows to the longest row so far; max keeps a short row from dropping widths already found.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      line += row[column];
      // The last cell of a row gets no padding, so lines do not end in blanks.
      if (column + 1 < row.size())
        line += std::string(widths[column] - row[column].size() + 2, ' ');
    }
    report_stream() << line << '\n';
  }
}

std::ostream& report_stream() { return *report_to; }

void report_as_json() { json_report = true; }

bool reporting_json() { return json_report; }

// `json` is inserted as it stands, so it must already be valid JSON; the command's name is quoted
// here.
void record_command(std::string_view command, std::string_view json) {
  if (!json_members.empty()) json_members += ",\n  ";
  json_members += json_string(command) + ": " + std::string(json);
}

void print_json_report(const std::optional<std::string>& error) {
  std::string members = json_members;
  if (error)
    members += (members.empty() ? "" : ",\n  ") + json_string("error") + ": " + json_string(*error);
  report_stream() << (members.empty() ? "{}" : "{\n  " + members + "\n}") << '\n';
}

void report_to_standard_error() { report_to = &std::cerr; }

void print_error(std::string_view message) { print_message("", message); }

void print_warning(std::string_view message) { print_message("warning: ", message); }

void check_output_written() {
  // errno holds what the failed write, the last call to fail, found.
  std::cout.flush();
  // The order matters: the stream hands its data to stdout first, then fflush pushes that out.
  const bool written = std::cout.good() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  // Copied at once, before a later call can change errno.
  const int error = errno;
  if (written && std::cerr.good() && std::ferror(stderr) == 0) return;
  throw Failure(std::string("cannot write the output: ") +
                (error != 0 ? std::strerror(error) : "the stream failed"));
}

std::string printable(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::optional<Decoded> decoded = decode_utf8(text);
    const auto byte = static_cast<std::uint8_t>(text[0]);
    // A bad byte is escaped alone and decoding resumes at the very next one, so a valid character
    // after it is still shown.
    if (!decoded || decoded->code < 0x20 || decoded->code == 0x7F) {
      out += "\\x";
      append_hex(out, byte);
      text.remove_prefix(1);
      continue;
    }
    if (shows_nothing(decoded->code)) {
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(decoded->code));
      out += code;
    } else {
      out += text.substr(0, decoded->length);
    }
    text.remove_prefix(decoded->length);
  }
  return out;
}

// `digits` is a minimum and never cuts: with 4, 0x2A gives "0x002A" and 0x12345 gives "0x12345".
std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string count_of(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace ondactl

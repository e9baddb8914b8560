// What the tool prints: the lines a command reports, a label in a column of its
// own, then what it reports; and the one-line messages on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondactl {

// Nothing with --json, which prints the commands' records instead.
void print_field(std::string_view label, std::string_view value);

// Where print_field and the commands' data go: standard output, or standard
// error once standard output carries a document of its own (--plot -).
std::ostream& report_stream();
void report_to_standard_error();

// --json: instead of the report lines, one JSON object for the run, each
// command's record (`json`, an object or an array) under the command's name in
// the order run, and "error" with the message of a run that failed.
void report_as_json();
bool reporting_json();
void record_command(std::string_view command, std::string_view json);
void print_json_report(const std::optional<std::string>& error);

// "ondactl: MESSAGE" and "ondactl: warning: MESSAGE" on standard error.
void print_error(std::string_view message);
void print_warning(std::string_view message);

// Throws Failure when what the tool wrote on standard output or standard error
// did not all get out (a full disk, a closed pipe).
void check_output_written();

// The text as a terminal shows it plainly: control bytes, and bytes that are not
// UTF-8, as \xNN; characters that show nothing by their code, <U+FEFF>.
std::string printable(std::string_view text);

// Rows of cells in columns, each as wide as its widest cell and two spaces from
// the next; a row may have fewer cells than another.
void print_columns(const std::vector<std::vector<std::string>>& rows);

// "0x2000": `value` in upper-case hexadecimal, at least `digits` digits.
std::string hex(std::uint32_t value, int digits);

// "1 byte", "64 bytes".
std::string count_of(std::size_t count, std::string_view noun);

}  // namespace ondactl

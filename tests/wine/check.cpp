/*
 * Counts the outcome of every check and prints a line for each one that fails, headed by the
 * context set last. The public checks all go through one recorder, which keeps the two counters
 * that the final report turns into an exit status. These are plain globals without a lock, so
 * checks belong on one thread.
 */
#include "check.h"

#include <cstdio>

namespace wine_tests {
namespace {

std::string current_context;
int passed = 0;
int failed = 0;

// Quotes, backslashes and bytes outside printable ASCII become \xNN: a line feed shows as \x0A, so
// it cannot break the failure's line.
std::string printable(std::string_view text) {
  std::string shown = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown + "\"";
}

bool record(bool condition, std::string_view what, const std::string& detail,
            const std::source_location& where) {
  if (condition) {
    ++passed;
    return true;
  }
  ++failed;
  // A string_view need not end in a zero byte, hence the explicit length for %.*s.
  std::printf("FAILED [%s] %.*s%s (%s:%u)\n", current_context.c_str(),
              static_cast<int>(what.size()), what.data(), detail.c_str(), where.file_name(),
              static_cast<unsigned>(where.line()));
  return false;
}

}  // namespace

void set_context(std::string_view context) { current_context = context; }

bool check(bool condition, std::string_view what, std::source_location where) {
  return record(condition, what, "", where);
}

bool check_equal(long long actual, long long expected, std::string_view what,
                 std::source_location where) {
  return record(actual == expected, what,
                ": got " + std::to_string(actual) + ", expected " + std::to_string(expected),
                where);
}

bool check_equal(std::string_view actual, std::string_view expected, std::string_view what,
                 std::source_location where) {
  return record(actual == expected, what,
                ": got " + printable(actual) + ", expected " + printable(expected), where);
}

int report() {
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  // A run that made no check at all fails too: 0 passed and 0 failed gives 1.
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace wine_tests

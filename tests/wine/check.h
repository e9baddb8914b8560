// A small check recorder: the Windows test programs run under Wine, where no
// test framework of the build machine is available.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace wine_tests {

// Prefixed to every failure, e.g. the DLL under test.
void set_context(std::string_view context);

bool check(bool condition, std::string_view what,
           std::source_location where = std::source_location::current());

bool check_equal(long long actual, long long expected, std::string_view what,
                 std::source_location where = std::source_location::current());
bool check_equal(std::string_view actual, std::string_view expected, std::string_view what,
                 std::source_location where = std::source_location::current());

// Prints "N passed, N failed"; the exit status of the program.
int report();

}  // namespace wine_tests

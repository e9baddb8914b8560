// The shared table of device names that open nothing for what the name says,
// with their explanations (device_name_problems.txt), as the C++ suites read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

struct NameProblem {
  std::string name;
  std::string explanation;
};

// Every row of the table, in its order, with {sim keys} filled in from the kinds'
// table (drivers::kind_keys()).
const std::vector<NameProblem>& device_name_problems();

// The explanation of `name` in the table; the test fails when the table has none.
std::string explanation_of(std::string_view name);

}  // namespace test

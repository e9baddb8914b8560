/*
 * Loads a tab-separated table of device names and explanations, fills the simulator's key names
 * into it, and answers lookups from the kept rows. Trouble with the table shows as GoogleTest
 * failures, not as exceptions, so callers get an empty or partial result and the test run goes on.
 */
#include "device_name_problems.h"

#include <gtest/gtest.h>

#include <fstream>

#include "driver_kinds.h"

namespace test {
namespace {

constexpr std::string_view sim_keys_mark = "{sim keys}";

std::string sim_keys() {
  std::string keys;
  for (const drivers::KindKeys& kind : drivers::kind_keys()) {
    if (kind.form != "sim") continue;
    for (const drivers::KeyDescription& key : kind.keys) {
      keys += (keys.empty() ? "" : ", ") + std::string(key.name);
    }
  }
  return keys;
}

std::vector<NameProblem> read_table() {
  std::ifstream table(ONDARO_DEVICE_NAME_PROBLEMS);
  EXPECT_TRUE(table) << "cannot read " << ONDARO_DEVICE_NAME_PROBLEMS;
  std::vector<NameProblem> rows;
  const std::string keys = sim_keys();
  for (std::string line; std::getline(table, line);) {
    if (line.starts_with('#')) continue;
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << "a row without a tab: " << line;
    // Needed beside the EXPECT, which lets the loop go on: with npos, both substr calls would
    // yield the whole line.
    if (tab == std::string::npos) continue;
    NameProblem row{line.substr(0, tab), line.substr(tab + 1)};
    if (const auto mark = row.explanation.find(sim_keys_mark); mark != std::string::npos) {
      row.explanation.replace(mark, sim_keys_mark.size(), keys);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// The table is read at the first call, so its failures land in whichever test calls first.
const std::vector<NameProblem>& device_name_problems() {
  static const std::vector<NameProblem> rows = read_table();
  return rows;
}

std::string explanation_of(std::string_view name) {
  for (const NameProblem& row : device_name_problems()) {
    if (row.name == name) return row.explanation;
  }
  ADD_FAILURE() << "no row for " << name << " in " << ONDARO_DEVICE_NAME_PROBLEMS;
  return {};
}

}  // namespace test

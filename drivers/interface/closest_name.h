// The name that a mistyped one was most likely meant to be, for a "did you
// mean" hint: device-name keys here, and ondactl's commands and options.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivers {

// Edits from `a` to `b`: a letter added, left out or changed, or two
// neighbours swapped, each one edit.
inline std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The candidate nearest to `typed`: at most two edits away and fewer than half
// its length, so that a short word is not matched to anything; none when two
// candidates are as near, or when a candidate is `typed` itself.
template <class Names>
std::optional<std::string> closest_name(std::string_view typed, const Names& candidates) {
  std::optional<std::string> best;
  std::size_t best_distance = std::min<std::size_t>(3, (typed.size() + 1) / 2);
  bool tied = false;
  for (const auto& candidate : candidates) {
    const std::size_t distance = edit_distance(typed, candidate);
    if (distance == 0) return std::nullopt;
    if (distance < best_distance) {
      best = std::string(candidate);
      best_distance = distance;
      tied = false;
    } else if (distance == best_distance && best) {
      tied = true;
    }
  }
  return tied ? std::nullopt : best;
}

}  // namespace drivers

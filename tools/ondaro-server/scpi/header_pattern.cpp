/*
 * Parses a documented header once, in the constructor, and then compares parsed commands with the
 * result. The constructor cuts the text at brackets and colons into nodes_; matches() walks the
 * given nodes and nodes_ side by side. Where a node is optional, the recursion tries using it
 * first and skipping it second.
 */
#include "header_pattern.h"

namespace scpi {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The node without a trailing suffix of 1 ("SOURCE1" -> "SOURCE").
std::string_view without_suffix(std::string_view node) {
  // "OUT1" becomes "OUT", while "OUT11" and a bare "1" stay whole.
  if (node.size() > 1 && node.back() == '1' &&
      !(node[node.size() - 2] >= '0' && node[node.size() - 2] <= '9')) {
    node.remove_suffix(1);
  }
  return node;
}

}  // namespace

HeaderPattern::HeaderPattern(std::string_view written) {
  bool optional = false;
  std::string word;
  const auto close_word = [&] {
    if (word.empty()) return;
    Node node{{}, {}, optional};
    for (const char c : word) {
      node.long_form += upper(c);
      // "SOURce" gives the long form "SOURCE" and the short form "SOUR"; digits belong to both.
      if (is_upper(c) || (c >= '0' && c <= '9')) node.short_form += c;
    }
    nodes_.push_back(std::move(node));
    word.clear();
  };
  for (const char c : written) {
    if (c == '[') {
      close_word();
      optional = true;
    } else if (c == ']') {
      close_word();
      optional = false;
    } else if (c == ':') {
      close_word();
    } else {
      word += c;
    }
  }
  close_word();
}

bool HeaderPattern::matches(const std::vector<std::string>& nodes) const {
  return matches_from(nodes, 0, 0);
}

bool HeaderPattern::matches_from(const std::vector<std::string>& nodes, std::size_t node,
                                 std::size_t pattern) const {
  // Success needs both lists used up, so surplus given nodes fail.
  if (pattern == nodes_.size()) return node == nodes.size();
  const Node& expected = nodes_[pattern];
  if (node < nodes.size()) {
    const std::string_view given = without_suffix(nodes[node]);
    if ((given == expected.long_form || given == expected.short_form) &&
        matches_from(nodes, node + 1, pattern + 1)) {
      return true;
    }
  }
  return expected.optional && matches_from(nodes, node, pattern + 1);
}

}  // namespace scpi

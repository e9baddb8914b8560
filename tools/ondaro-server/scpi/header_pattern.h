#pragma once
// A command's header as an instrument's manual writes it, "[SOURce:]ARBitrary:RELoad":
// each node in its long form with the short form in upper case, optional nodes
// in brackets. A written node matches its long or short form, in any case, with
// an optional numeric suffix of 1.

#include <string>
#include <string_view>
#include <vector>

namespace scpi {

class HeaderPattern {
 public:
  explicit HeaderPattern(std::string_view written);

  // Whether the nodes (upper case, as the parser gives them) name this header.
  bool matches(const std::vector<std::string>& nodes) const;

 private:
  struct Node {
    std::string long_form;   // upper case
    std::string short_form;  // the capitals of the written form
    bool optional;
  };
  bool matches_from(const std::vector<std::string>& nodes, std::size_t node,
                    std::size_t pattern) const;

  std::vector<Node> nodes_;
};

}  // namespace scpi

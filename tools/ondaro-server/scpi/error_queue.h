#pragma once
// A link's error queue as SCPI has it: first in, first out, at most 32 entries;
// one more replaces the last with -350,"Queue overflow"; an empty queue reads
// 0,"No error".

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace scpi {

class ErrorQueue {
 public:
  static constexpr std::size_t capacity = 32;

  // An entry of `code` with its standard text and, after a ';', `detail`.
  void push(int code, std::string_view detail = {});
  // The oldest entry as SYSTem:ERRor? answers it: -222,"Data out of range;...".
  std::string next();
  std::size_t count() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::deque<std::string> entries_;
};

// `code`,"text;detail" with the quotes inside doubled, bytes other than
// printable ASCII shown as '?', and the detail cut to a readable length.
std::string error_entry(int code, std::string_view detail);

}  // namespace scpi

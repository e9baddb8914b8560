// UTF-8 as the report and the JSON text read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ondactl {

// The code point that a UTF-8 sequence at the head of `text` encodes, and its
// length; nothing for a byte that does not begin a well-formed sequence.
struct Decoded {
  char32_t code;
  std::size_t length;
};
std::optional<Decoded> decode_utf8(std::string_view text);

}  // namespace ondactl

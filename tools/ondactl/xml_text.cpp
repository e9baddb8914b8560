/*
 * Builds the escaped copy in one pass over the input, so the ampersands it writes are not escaped
 * again, but an entity already in the text is.
 */
#include "xml_text.h"

namespace ondactl {

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ondactl

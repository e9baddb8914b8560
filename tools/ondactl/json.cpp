#include "json.h"

#include <cstdio>

#include "utf8.h"

namespace ondactl {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::optional<Decoded> decoded = decode_utf8(text);
    const auto byte = static_cast<unsigned char>(text[0]);
    if (decoded && decoded->code >= 0x20 && decoded->code != '"' && decoded->code != '\\') {
      out += text.substr(0, decoded->length);
      text.remove_prefix(decoded->length);
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    }
    text.remove_prefix(1);
  }
  return out + '"';
}

std::string json_array(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : ", ") + values[i];
  return out + "]";
}

JsonObject& JsonObject::add_json(std::string_view key, std::string_view json) {
  if (!members_.empty()) members_ += ", ";
  members_ += json_string(key) + ": " + std::string(json);
  return *this;
}

}  // namespace ondactl

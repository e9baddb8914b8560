// JSON text for --json: objects built a member at a time, strings escaped so
// that any bytes make valid JSON (bytes that are not UTF-8 become \u00XX).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondactl {

std::string json_string(std::string_view text);
// An array of values already written as JSON.
std::string json_array(const std::vector<std::string>& values);

class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view text) {
    return add_json(key, json_string(text));
  }
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, bool value) {
    return add_json(key, value ? "true" : "false");
  }
  template <std::integral Number>
  requires(!std::same_as<Number, bool>) JsonObject& add(std::string_view key, Number value) {
    return add_json(key, std::to_string(value));
  }
  // A number, or null when there is none.
  JsonObject& add(std::string_view key, std::optional<std::int64_t> value) {
    return add_json(key, value ? std::to_string(*value) : "null");
  }
  // A value already written as JSON.
  JsonObject& add_json(std::string_view key, std::string_view json);

  std::string text() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

}  // namespace ondactl

#include "device_name.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace drivers {

Reading<DeviceName> split_device_name(std::string_view name) {
  DeviceName split;
  std::size_t comma = name.find(',');
  split.kind = name.substr(0, comma);
  // For "sim,a=1" the first pass leaves "a=1" with no further comma, so the item is the whole rest
  // and the loop ends.
  while (comma != std::string_view::npos) {
    name.remove_prefix(comma + 1);
    comma = name.find(',');
    const std::string_view item = name.substr(0, comma);
    if (item.empty())
      return {std::nullopt, "an empty setting: a comma at the end, or two together"};
    // Only the first `=` divides, so "capture=a=b" has the value "a=b".
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return {std::nullopt, "setting `" + std::string(item) + "` has no value: it is KEY=VALUE"};
    }
    const Setting setting{item.substr(0, equals), item.substr(equals + 1)};
    // `capture` never enters `settings`; a filled path marks it as seen, which works because an
    // empty value is refused below.
    const bool again =
        setting.key == capture_key
            ? !split.capture_path.empty()
            : std::ranges::find(split.settings, setting.key, &Setting::key) != split.settings.end();
    if (again) {
      // Appended, not added to a literal, which g++ -O3 warns of (-Wrestrict).
      std::string problem(1, '`');
      problem.append(setting.key).append("` is given twice; each key takes one value");
      return {std::nullopt, std::move(problem)};
    }
    if (setting.key != capture_key) {
      split.settings.push_back(setting);
    } else if (setting.value.empty()) {
      return {std::nullopt, "`capture` takes " + std::string(capture_takes)};
    } else {
      split.capture_path = setting.value;
    }
  }
  return {std::move(split), {}};
}

// Only `text` is lowered, so `prefix` must be in lower case already.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters: `std::tolower` is undefined for a negative `char`.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_number(std::string_view text, const NumberForm& form) {
  if (text.empty() || text.size() > form.max_digits) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, form.base);
  if (error != std::errc{} || stop != end || value < form.low || value > form.high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace drivers

/*
 * Reads a device name such as `sim,status=2,link=down` by starting from the defaults in Options
 * and overwriting fields for each KEY=VALUE item, left to right. parse_options splits the name and
 * hands each pair to apply, which picks the field by key and judges the value. The first bad item
 * makes the whole result nullopt, so a caller never gets half-read options. A key given twice
 * keeps its later value.
 */
#include "options.h"

#include <charconv>

namespace sim {
namespace {

std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t low,
                                          std::uint32_t high) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first non-digit, so `stop != end` refuses `12x`; a number too big for
  // 32 bits comes back as an error.
  if (text.empty() || error != std::errc{} || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

bool apply(Options& options, std::string_view key, std::string_view value) {
  if (key == "speed") {
    if (value != "high" && value != "full") return false;
    options.speed = value == "full" ? BusSpeed::full : BusSpeed::high;
  } else if (key == "version") {
    if (value.size() > max_version_length) return false;
    options.version = std::string(value);
  } else if (key == "status") {
    auto status = parse_number(value, 1, 255);
    if (!status) return false;
    options.status = static_cast<std::uint8_t>(*status);
  } else if (key == "busy") {
    // Assigned for a number too, so in `busy=forever,busy=5` the second item clears the flag.
    options.busy_forever = value == "forever";
    if (options.busy_forever) return true;
    auto busy = parse_number(value, 0, UINT32_MAX);
    if (!busy) return false;
    options.busy_ms = *busy;
  } else if (key == "link") {
    if (value != "up" && value != "down") return false;
    options.link_up = value == "up";
  } else if (key == "reply") {
    if (value == "full") {
      options.reply_length = 64;
    } else if (value == "none") {
      options.reply_length = std::nullopt;
    } else {
      auto length = parse_number(value, 1, 64);
      if (!length) return false;
      options.reply_length = *length;
    }
  } else if (key == "capture") {
    if (value.empty()) return false;
    options.capture_path = std::string(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool is_simulated_name(std::string_view name) { return name == "sim" || name.starts_with("sim,"); }

std::optional<Options> parse_options(std::string_view name) {
  if (!is_simulated_name(name)) return std::nullopt;
  Options options;
  std::string_view rest = name.substr(3);
  // Here rest is empty or starts with a comma, which remove_prefix relies on. For `sim,` the item
  // is empty, has no `=` and fails the name.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the comma
    std::string_view item = rest.substr(0, rest.find(','));
    rest.remove_prefix(item.size());
    auto equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (!apply(options, item.substr(0, equals), item.substr(equals + 1))) return std::nullopt;
  }
  return options;
}

}  // namespace sim

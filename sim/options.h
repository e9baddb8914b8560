// The options of a simulated instrument, read from its device name:
// "sim" alone or "sim,KEY=VALUE,KEY=VALUE...".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

enum class BusSpeed { high, full };

struct Options {
  BusSpeed speed = BusSpeed::high;
  std::string version = "OndaSim FX2 1.0";
  std::uint8_t status = 1;    // status byte when ready
  std::uint32_t busy_ms = 0;  // status reads 0 this long after each data chunk
  bool busy_forever = false;
  bool link_up = true;                             // down: no bulk transfer moves anything
  std::optional<std::uint32_t> reply_length = 64;  // nullopt: queries get no reply
  std::string capture_path;                        // empty: no capture
};

inline constexpr std::size_t max_version_length = 32;

bool is_simulated_name(std::string_view name);

// nullopt for an unknown key or a malformed value.
std::optional<Options> parse_options(std::string_view name);

}  // namespace sim

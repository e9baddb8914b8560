// The options of a simulated instrument: the keys that its device name,
// "sim[,KEY=VALUE...]", takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_name.h"
#include "protocol_facts.h"

namespace sim {

enum class BusSpeed { high, full };

struct Options {
  BusSpeed speed = BusSpeed::high;
  std::string version = "OndaSim FX2 1.0";
  std::uint8_t status = 1;    // status byte when ready
  std::uint32_t busy_ms = 0;  // status reads 0 this long after each data chunk
  bool busy_forever = false;
  bool link_up = true;  // down: no bulk transfer moves anything
  // nullopt: queries get no reply
  std::optional<std::uint32_t> reply_length = protocol::facts.reply_packet_size;
};

inline constexpr std::size_t max_version_length = 32;

// The options that a name's settings make, or what is wrong with one of them.
drivers::Reading<Options> read_options(std::span<const drivers::Setting> settings);

// The keys that read_options takes, with their defaults.
std::vector<drivers::KeyDescription> option_keys();

}  // namespace sim

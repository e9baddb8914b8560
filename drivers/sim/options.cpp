/*
 * Reads and shows the settings of a simulated instrument through one table, which pairs each key
 * with a function that parses its value and one that prints it back. The parsers return false for
 * a value they refuse. Reading starts from a default Options and yields either the finished
 * options or a problem, not both.
 */
#include "options.h"

#include "protocol_facts.h"

namespace sim {
namespace {

bool apply_speed(Options& options, std::string_view value) {
  if (value != "high" && value != "full") return false;
  options.speed = value == "full" ? BusSpeed::full : BusSpeed::high;
  return true;
}

bool apply_version(Options& options, std::string_view value) {
  // The limit is inclusive, so 32 characters pass and 33 do not; an empty version passes too.
  if (value.size() > max_version_length) return false;
  options.version = std::string(value);
  return true;
}

bool apply_status(Options& options, std::string_view value) {
  // Zero is refused because a status of 0 is what a busy instrument reports. The upper bound keeps
  // the cast to one byte exact.
  const auto status = drivers::parse_number(value, {.low = 1, .high = 255});
  if (!status) return false;
  options.status = static_cast<std::uint8_t>(*status);
  return true;
}

bool apply_busy(Options& options, std::string_view value) {
  // A value other than "forever" clears the flag even if it then fails to parse; read_options
  // returns no options after a problem.
  options.busy_forever = value == "forever";
  if (options.busy_forever) return true;
  const auto busy = drivers::parse_number(value);
  if (!busy) return false;
  options.busy_ms = *busy;
  return true;
}

bool apply_link(Options& options, std::string_view value) {
  if (value != "up" && value != "down") return false;
  options.link_up = value == "up";
  return true;
}

bool apply_reply(Options& options, std::string_view value) {
  if (value == "full") {
    options.reply_length = protocol::facts.reply_packet_size;
  } else if (value == "none") {
    options.reply_length = std::nullopt;
  } else {
    // A length of 0 is refused, so "none" is the one way to ask for no reply.
    const auto length =
        drivers::parse_number(value, {.low = 1, .high = protocol::facts.reply_packet_size});
    if (!length) return false;
    options.reply_length = *length;
  }
  return true;
}

std::string shown_speed(const Options& options) {
  return options.speed == BusSpeed::full ? "full" : "high";
}

std::string shown_version(const Options& options) { return options.version; }

std::string shown_status(const Options& options) { return std::to_string(options.status); }

std::string shown_busy(const Options& options) {
  return options.busy_forever ? "forever" : std::to_string(options.busy_ms);
}

std::string shown_link(const Options& options) { return options.link_up ? "up" : "down"; }

std::string shown_reply(const Options& options) {
  // Tested first, since the lines below dereference the optional. A number equal to the packet
  // size is shown as "full".
  if (!options.reply_length) return "none";
  if (*options.reply_length == protocol::facts.reply_packet_size) return "full";
  return std::to_string(*options.reply_length);
}

// The middle text only describes the values: the parsers enforce the limits, so a changed limit
// needs its text changed here too.
constexpr drivers::Key<Options> keys[] = {
    {"speed", "high or full", apply_speed, shown_speed},
    {"version", "at most 32 characters", apply_version, shown_version},
    {"status", "1..255", apply_status, shown_status},
    {"busy", "a count of milliseconds, or forever", apply_busy, shown_busy},
    {"link", "up or down", apply_link, shown_link},
    {"reply", "1..64, full or none", apply_reply, shown_reply},
};

}  // namespace

drivers::Reading<Options> read_options(std::span<const drivers::Setting> settings) {
  Options options;
  if (auto problem = drivers::apply_settings(options, keys, settings, "sim")) {
    return {std::nullopt, std::move(*problem)};
  }
  return {std::move(options), {}};
}

std::vector<drivers::KeyDescription> option_keys() {
  // The defaults come from a fresh Options, so a changed initializer there needs no edit here.
  return drivers::describe_keys(keys, Options{});
}

}  // namespace sim

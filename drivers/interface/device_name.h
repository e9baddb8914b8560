// The one grammar of every device name (the device path without "\\.\"):
//   KIND[,KEY=VALUE...]
// KIND says which driver answers; each kind declares the keys it takes in a
// table of `Key`s, and every kind takes `capture=FILE`. A key is given at
// most once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "closest_name.h"

namespace drivers {

inline constexpr std::string_view capture_key = "capture";
inline constexpr std::string_view capture_takes = "the path of a new file";

struct Setting {
  std::string_view key;
  std::string_view value;
};

// A name split by the grammar, as views into the name.
struct DeviceName {
  std::string_view kind;
  std::vector<Setting> settings;  // in order, without `capture`
  std::string_view capture_path;  // empty: no capture
};

// What was read from a device name, or what is wrong with the name, as its
// user is told it.
template <class Value>
struct Reading {
  std::optional<Value> value;
  std::string problem;  // empty when there is a value
};

// The name split at its commas, each setting at its first '='. A problem for
// an empty setting, one without '=', a key given twice, or an empty capture
// path.
Reading<DeviceName> split_device_name(std::string_view name);

// Device object names on Windows ignore case; a kind that says so does too.
// `prefix` is in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// The numbers a name may hold: digits in `base`, at most `max_digits` of them
// (leading zeros count), from `low` to `high`.
struct NumberForm {
  int base = 10;
  std::size_t max_digits = std::numeric_limits<std::size_t>::max();
  std::uint32_t low = 0;
  std::uint32_t high = std::numeric_limits<std::uint32_t>::max();
};

// The whole of `text` as a number of `form`; none when it is not one.
std::optional<std::uint32_t> parse_number(std::string_view text, const NumberForm& form = {});

// One key that a driver kind takes, as sigrok drivers declare their options.
template <class Settings>
struct Key {
  std::string_view name;
  std::string_view takes;  // the values it takes, as a user reads them
  // False for a value that the key does not take.
  bool (*apply)(Settings& settings, std::string_view value);
  // The value, as a user writes it, that `apply` makes these settings of.
  std::string (*shown)(const Settings& settings);
};

// A key as its user is told it: the values it takes, and what it is without one.
struct KeyDescription {
  std::string_view name;
  std::string_view takes;
  std::string default_value;
};

// A kind's keys with their defaults, the values that `keys` show for
// `defaults`; `capture` last, as every kind takes it.
template <class Settings>
std::vector<KeyDescription> describe_keys(std::type_identity_t<std::span<const Key<Settings>>> keys,
                                          const Settings& defaults) {
  std::vector<KeyDescription> described;
  for (const Key<Settings>& key : keys) {
    described.push_back({key.name, key.takes, key.shown(defaults)});
  }
  described.push_back({capture_key, capture_takes, "none"});
  return described;
}

// Applies `given` to `settings`, in order, by the key of each. The problem with
// the first setting that no key takes, or whose value its key does not take;
// `kind` names the kind in the message.
template <class Settings>
std::optional<std::string> apply_settings(Settings& settings,
                                          std::type_identity_t<std::span<const Key<Settings>>> keys,
                                          std::span<const Setting> given, std::string_view kind) {
  for (const Setting& setting : given) {
    const auto key = std::ranges::find(keys, setting.key, &Key<Settings>::name);
    if (key == keys.end()) {
      std::vector<std::string_view> names;
      for (const Key<Settings>& known : keys) names.push_back(known.name);
      names.push_back(capture_key);
      std::string problem = "unknown key `" + std::string(setting.key) + "`; ";
      if (const auto meant = closest_name(setting.key, names)) {
        problem += "did you mean `" + *meant + "`? ";
      }
      problem += std::string(kind) + " takes ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        problem += std::string(names[i]) + (i + 1 < names.size() ? ", " : "");
      }
      return problem;
    }
    if (!key->apply(settings, setting.value)) {
      return '`' + std::string(key->name) + "` takes " + std::string(key->takes);
    }
  }
  return std::nullopt;
}

}  // namespace drivers

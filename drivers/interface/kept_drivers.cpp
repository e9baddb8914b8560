#include "kept_drivers.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

namespace drivers {
namespace {

struct Kept {
  std::unique_ptr<Driver> driver;
  Driver* device;
  std::uint32_t users = 0;  // handles that hold it
  std::uint64_t last_use = 0;
};

using KeptMap = std::map<std::string, Kept, std::less<>>;

KeptMap& kept() {
  // As long as the library that made them, unless dropped to make room.
  static KeptMap all;
  return all;
}

std::uint64_t next_use() {
  static std::uint64_t uses = 0;
  return ++uses;
}

// Ends the least recently used drivers that no handle holds, down to the limit.
void make_room() {
  KeptMap& all = kept();
  while (all.size() > kept_drivers_limit) {
    auto oldest = all.end();
    for (auto entry = all.begin(); entry != all.end(); ++entry) {
      if (entry->second.users == 0 &&
          (oldest == all.end() || entry->second.last_use < oldest->second.last_use)) {
        oldest = entry;
      }
    }
    if (oldest == all.end()) return;  // every one is in use
    all.erase(oldest);
  }
}

}  // namespace

Driver* take_kept_driver(std::string_view name) {
  const auto found = kept().find(name);
  if (found == kept().end()) return nullptr;
  ++found->second.users;
  found->second.last_use = next_use();
  return found->second.driver.get();
}

Driver* kept_device(std::string_view name) {
  const auto found = kept().find(name);
  return found == kept().end() ? nullptr : found->second.device;
}

Driver* keep_driver(std::string_view name, std::unique_ptr<Driver> driver, Driver& device) {
  // A driver already kept for the name stays: open handles may hold it.
  Kept& entry =
      kept().try_emplace(std::string(name), Kept{std::move(driver), &device}).first->second;
  ++entry.users;
  entry.last_use = next_use();
  make_room();
  return entry.driver.get();
}

void release_kept_driver(Driver* driver) {
  const auto found = std::ranges::find_if(
      kept(), [driver](const auto& entry) { return entry.second.driver.get() == driver; });
  if (found != kept().end() && found->second.users > 0) --found->second.users;
}

void end_kept_drivers() { kept().clear(); }

}  // namespace drivers

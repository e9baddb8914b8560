#include "kept_drivers.h"

#include <map>
#include <string>

namespace drivers {
namespace {

struct Kept {
  std::unique_ptr<Driver> driver;
  Driver* device;
};

std::map<std::string, Kept, std::less<>>& kept() {
  // As long as the library that made them.
  static std::map<std::string, Kept, std::less<>> all;
  return all;
}

const Kept* find(std::string_view name) {
  const auto found = kept().find(name);
  return found == kept().end() ? nullptr : &found->second;
}

}  // namespace

Driver* kept_driver(std::string_view name) {
  const Kept* entry = find(name);
  return entry == nullptr ? nullptr : entry->driver.get();
}

Driver* kept_device(std::string_view name) {
  const Kept* entry = find(name);
  return entry == nullptr ? nullptr : entry->device;
}

Driver* keep_driver(std::string_view name, std::unique_ptr<Driver> driver, Driver& device) {
  // A driver already kept for the name stays: open handles may hold it.
  const auto where = kept().try_emplace(std::string(name), Kept{std::move(driver), &device}).first;
  return where->second.driver.get();
}

void end_kept_drivers() { kept().clear(); }

}  // namespace drivers

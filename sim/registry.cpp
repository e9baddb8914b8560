/*
 * Keeps a process-wide table from full device name to instrument, filled at the first successful
 * open and reused by later ones. The key is the text as given, so `sim` and `sim,speed=high` are
 * two instruments with equal settings. A failed open adds no entry, and the next one starts
 * afresh.
 */
#include "registry.h"

#include <map>
#include <memory>
#include <string>

#include "capture.h"

namespace sim {
namespace {

struct Entry {
  std::unique_ptr<Instrument> instrument;
  // Declared after the instrument it was created around, so it is destroyed first.
  std::unique_ptr<CaptureDriver> capture;
};

std::map<std::string, Entry, std::less<>>& entries() {
  // Instruments live as long as the library that made them.
  static std::map<std::string, Entry, std::less<>> all;
  return all;
}

}  // namespace

posix::Driver* open_instrument(std::string_view name) {
  auto& all = entries();
  auto found = all.find(name);
  if (found == all.end()) {
    auto options = parse_options(name);
    if (!options) return nullptr;
    Entry entry{std::make_unique<Instrument>(*options), nullptr};
    if (!options->capture_path.empty()) {
      entry.capture = CaptureDriver::create(options->capture_path, *entry.instrument);
      if (!entry.capture) return nullptr;
    }
    // Moving the entry moves the pointers, not the instrument, so its address stays valid.
    found = all.emplace(std::string(name), std::move(entry)).first;
  }
  Entry& entry = found->second;
  if (entry.capture) return entry.capture.get();
  return entry.instrument.get();
}

Instrument* find_instrument(std::string_view name) {
  auto& all = entries();
  auto found = all.find(name);
  return found == all.end() ? nullptr : found->second.instrument.get();
}

void end_instruments() { entries().clear(); }

}  // namespace sim

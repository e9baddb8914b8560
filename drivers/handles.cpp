// The handle table: small positive integers, each naming the driver of one
// open, which the platforms make their handles of. The drivers themselves know
// nothing of handles.
//
// One lock covers the table and every driver call made through it. The
// firmware download runs beside the other exports, and a kept driver (a
// simulated instrument, its capture) may be reached through several handles:
// so no driver is entered by two threads at once, and a close waits for the
// request in progress instead of ending the driver under it. The lock is the
// platform's (the Windows toolchain's thread model has no std::mutex), released
// by plain calls: no destructor runs it.
#include "handle_table.h"

#include <array>

#include "driver_kinds.h"
#include "platform.h"
#include "request_trace.h"
#include "steady_clock.h"

namespace drivers {
namespace {

inline constexpr std::string_view device_prefix = "\\\\.\\";

std::array<OpenedDriver, max_open_handles>& entries() {
  static std::array<OpenedDriver, max_open_handles> table;
  return table;
}

// The slot of the entry given last. Opens go round the table from there, so
// a freed number is the last to come back and a stale handle reaches nothing
// while the table has room.
std::size_t& last_given_slot() {
  static std::size_t slot = max_open_handles - 1;
  return slot;
}

Driver* driver_of(std::uint32_t entry) {
  if (entry < 1 || entry > max_open_handles) return nullptr;
  return entries()[entry - 1].driver;
}

std::uint32_t open_locked(std::string_view path) {
  if (!path.starts_with(device_prefix)) return 0;
  auto& table = entries();
  std::size_t& last = last_given_slot();
  for (std::size_t step = 1; step <= table.size(); ++step) {
    const std::size_t slot = (last + step) % table.size();
    if (table[slot].driver != nullptr) continue;
    auto opened = open_device(path.substr(device_prefix.size()));
    if (opened.driver == nullptr) return 0;
    table[slot] = std::move(opened);
    last = slot;
    return static_cast<std::uint32_t>(slot + 1);
  }
  return 0;
}

}  // namespace

std::uint32_t open_entry(std::string_view path) {
  platform::lock(platform::ProcessLock::drivers);
  const std::uint32_t entry = open_locked(path);
  platform::unlock(platform::ProcessLock::drivers);
  return entry;
}

void close_entry(std::uint32_t entry) {
  platform::lock(platform::ProcessLock::drivers);
  if (driver_of(entry) != nullptr) close_device(entries()[entry - 1]);
  platform::unlock(platform::ProcessLock::drivers);
}

bool entry_request(std::uint32_t entry, std::uint32_t code, const void* input,
                   std::uint32_t input_length, void* output, std::uint32_t output_length,
                   std::uint32_t* returned) {
  platform::lock(platform::ProcessLock::drivers);
  const TraceLevel trace = request_trace_level();
  const SteadyClock::time_point start =
      trace != TraceLevel::none ? SteadyClock::now() : SteadyClock::time_point{};
  Driver* driver = driver_of(entry);
  bool done = false;
  std::uint32_t count = 0;
  const auto* bytes_in = static_cast<const std::uint8_t*>(input);
  const std::uint32_t length_in = input == nullptr ? 0 : input_length;
  if (driver != nullptr && (input != nullptr || input_length == 0)) {
    count = answer_request(*driver, code, bytes_in, length_in, static_cast<std::uint8_t*>(output),
                           output_length, done);
  }
  if (trace != TraceLevel::none) {
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start);
    trace_request(
        {entry, code, bytes_in, length_in, output_length, static_cast<const std::uint8_t*>(output),
         count < output_length ? count : output_length, done, took.count()},
        trace);
  }
  platform::unlock(platform::ProcessLock::drivers);
  if (returned != nullptr) *returned = count;
  return done;
}

}  // namespace drivers

// The seam's device calls on POSIX: a handle table of small positive integers,
// each naming the driver of one open. The drivers themselves know nothing of
// handles.
//
// One mutex covers the table and every driver call made through it. The
// firmware download runs beside the other exports, and a kept driver (a
// simulated instrument, its capture) may be reached through several handles:
// so no driver is entered by two threads at once, and a close waits for the
// request in progress instead of ending the driver under it.
#include <array>
#include <mutex>
#include <string_view>

#include "driver_kinds.h"
#include "platform.h"

namespace platform {
namespace {

inline constexpr std::string_view device_prefix = "\\\\.\\";
inline constexpr std::size_t max_open_handles = 64;

std::array<drivers::OpenedDriver, max_open_handles>& handle_table() {
  static std::array<drivers::OpenedDriver, max_open_handles> table;
  return table;
}

// The slot of the handle given last. Opens go round the table from there, so
// a freed number is the last to come back and a stale handle reaches nothing
// while the table has room.
std::size_t& last_given_slot() {
  static std::size_t slot = max_open_handles - 1;
  return slot;
}

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}

drivers::Driver* driver_of(Handle handle) {
  if (handle < 1 || handle > static_cast<Handle>(max_open_handles)) return nullptr;
  return handle_table()[static_cast<std::size_t>(handle - 1)].driver;
}

}  // namespace

Handle open_device(const char* path) {
  std::string_view text(path);
  if (!text.starts_with(device_prefix)) return invalid_handle;
  const std::lock_guard lock(table_mutex());
  auto& table = handle_table();
  std::size_t& last = last_given_slot();
  for (std::size_t step = 1; step <= table.size(); ++step) {
    const std::size_t slot = (last + step) % table.size();
    if (table[slot].driver != nullptr) continue;
    auto opened = drivers::open_device(text.substr(device_prefix.size()));
    if (opened.driver == nullptr) return invalid_handle;
    table[slot] = std::move(opened);
    last = slot;
    return static_cast<Handle>(slot + 1);
  }
  return invalid_handle;
}

void close_handle(Handle handle) {
  const std::lock_guard lock(table_mutex());
  if (driver_of(handle) != nullptr) {
    drivers::close_device(handle_table()[static_cast<std::size_t>(handle - 1)]);
  }
}

bool device_io_control(Handle handle, std::uint32_t code, void* input, std::uint32_t input_length,
                       void* output, std::uint32_t output_length, std::uint32_t* returned,
                       Overlapped* /*overlapped*/) {
  const std::lock_guard lock(table_mutex());
  drivers::Driver* driver = driver_of(handle);
  bool done = false;
  std::uint32_t count = 0;
  if (driver != nullptr && (input != nullptr || input_length == 0)) {
    count = drivers::answer_request(*driver, code, static_cast<const std::uint8_t*>(input),
                                    input == nullptr ? 0 : input_length,
                                    static_cast<std::uint8_t*>(output), output_length, done);
  }
  if (returned != nullptr) *returned = count;
  return done;
}

}  // namespace platform

// Every device is a driver of the process, reached through the handle table,
// whose entry numbers are the handles.
#include "handle_table.h"
#include "platform.h"

namespace platform {

Handle open_device(const char* path) {
  const std::uint32_t entry = drivers::open_entry(path);
  return entry == 0 ? invalid_handle : static_cast<Handle>(entry);
}

void close_handle(Handle handle) {
  if (handle > 0 && handle <= static_cast<Handle>(drivers::max_open_handles)) {
    drivers::close_entry(static_cast<std::uint32_t>(handle));
  }
}

bool device_io_control(Handle handle, std::uint32_t code, void* input, std::uint32_t input_length,
                       void* output, std::uint32_t output_length, std::uint32_t* returned,
                       Overlapped* /*overlapped*/) {
  const auto entry = handle > 0 && handle <= static_cast<Handle>(drivers::max_open_handles)
                         ? static_cast<std::uint32_t>(handle)
                         : 0;
  return drivers::entry_request(entry, code, input, input_length, output, output_length, returned);
}

}  // namespace platform

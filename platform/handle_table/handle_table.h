// The handle table of a platform whose devices are answered in the process by
// the driver layer (drivers/): the simulated instrument, captures, and on
// Windows the WinUSB devices. Each entry is numbered 1 to max_open_handles; the
// platform turns that number into a handle of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace handle_table {

inline constexpr std::size_t max_open_handles = 64;

// The entry for the driver of a device path ("\\.\" and a device name); 0 when
// the path is not of that form or its name opens nothing.
std::uint32_t open(std::string_view path);
void close(std::uint32_t entry);

// One driver request on an entry, answered before it returns: the request's
// own success flag, and the count of bytes moved in `returned`.
bool request(std::uint32_t entry, std::uint32_t code, const void* input, std::uint32_t input_length,
             void* output, std::uint32_t output_length, std::uint32_t* returned);

}  // namespace handle_table

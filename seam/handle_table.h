// The handle table of the drivers in the process (drivers/handles.cpp): every
// device on POSIX; on Windows the names without a device object of the EZ-USB
// driver (the simulated instrument, captures, WinUSB devices). Its entries are
// numbered 1 to max_open_handles, and each platform makes its handles of them.
// Declared here, in the seam, so that the platforms reach the table without
// seeing the driver layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace drivers {

inline constexpr std::size_t max_open_handles = 64;

// The entry for the driver of a device path ("\\.\" and a device name); 0 when
// the path is not of that form or its name opens nothing.
std::uint32_t open_entry(std::string_view path);
void close_entry(std::uint32_t entry);

// One driver request on an entry, answered before it returns: the request's
// own success flag, and the count of bytes moved in `returned`. An entry that
// holds no driver moves nothing and fails.
bool entry_request(std::uint32_t entry, std::uint32_t code, const void* input,
                   std::uint32_t input_length, void* output, std::uint32_t output_length,
                   std::uint32_t* returned);

}  // namespace drivers

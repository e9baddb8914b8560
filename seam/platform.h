// The seam between the Device link and the outside world: what the link needs of
// the operating system and the EZ-USB driver, and nothing more. Each platform
// folder implements these functions; the link never asks which one it runs on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ondaro.h"

namespace platform {

// A device handle as the platform gives it; `invalid_handle` means the open failed.
using Handle = std::intptr_t;
inline constexpr Handle invalid_handle = -1;

using EventHandle = std::uintptr_t;

// Laid out as the platform's overlapped record, which the driver requests carry.
struct Overlapped {
  std::uintptr_t internal;
  std::uintptr_t internal_high;
  std::uint32_t offset;
  std::uint32_t offset_high;
  EventHandle event;
};

// Opens a device path for writing, shared for writing, existing only, overlapped
// I/O. Returns `invalid_handle` when nothing was opened.
Handle open_device(const char* path);
void close_handle(Handle handle);

// One driver request. Completes before it returns; the count of bytes moved is
// written to `returned`. The result is the request's own success flag. Without
// an overlapped record the request gets one of its own where the platform
// needs it.
bool device_io_control(Handle handle, std::uint32_t code, void* input, std::uint32_t input_length,
                       void* output, std::uint32_t output_length, std::uint32_t* returned,
                       Overlapped* overlapped);

// The process's locks, one of each. Not recursive: a thread that holds one
// takes it no second time.
enum class ProcessLock {
  link,      // the link state, and with it every export but the firmware download
  firmware,  // the firmware image that every download fills
  drivers,   // the handle table of the drivers in the process, and those drivers
};
void lock(ProcessLock which);
void unlock(ProcessLock which);

// Microseconds on a monotonic clock, unsigned 64-bit, wrapping (differences
// stay right across the wrap). The link's millisecond tick counter is counted
// from it.
std::uint64_t microsecond_count();

// A manual-reset event, not signalled; 0 when none could be made.
EventHandle create_event();
void reset_event(EventHandle event);
void set_event(EventHandle event);

// Why a device name (the path without "\\.\") does not open, tried again now;
// null when it opens. The text stays valid until the next call; callers hold
// the link lock.
const char* explain_open_failure(const char* name);

// The instruments on the bus, at most `capacity` of them written to `records`:
// how many there are, or -1 with why in `*problem` (valid as above).
std::int32_t list_instruments(ondaro_instrument* records, std::uint32_t capacity,
                              const char** problem);

// Opens the file that the zero-terminated UTF-8 `path` names, of any length,
// for reading bytes (on Windows by its wide-character name); null when it does
// not open.
std::FILE* open_utf8_file(const char* path);

// Byte length of a caller's Automation string; 0 for a null one.
std::uint32_t string_byte_length(BSTR text);
// Replaces `*target` (freeing the old string) by a copy of zero-terminated 16-bit text.
void replace_string(BSTR* target, const OLECHAR* text);

}  // namespace platform

// The device object of the EZ-USB driver, opened and driven through kernel32;
// where a name has no device object, the drivers of the process (the simulated
// instrument, captures, WinUSB devices) through the handle table.
#include <windows.h>

#include <array>
#include <cstddef>

#include "ezusb.h"
#include "handle_table.h"
#include "platform.h"

namespace platform {
namespace {

// The driver requests hand ovUSB straight to the kernel.
static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED));
static_assert(offsetof(Overlapped, internal) == offsetof(OVERLAPPED, Internal));
static_assert(offsetof(Overlapped, internal_high) == offsetof(OVERLAPPED, InternalHigh));
static_assert(offsetof(Overlapped, offset) == offsetof(OVERLAPPED, Offset));
static_assert(offsetof(Overlapped, offset_high) == offsetof(OVERLAPPED, OffsetHigh));
static_assert(offsetof(Overlapped, event) == offsetof(OVERLAPPED, hEvent));
static_assert(sizeof(Handle) == sizeof(HANDLE));

HANDLE native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// Kernel handles are multiples of 4, so a handle with 1 in its two low bits is
// an entry of the handle table, and never a kernel handle.
inline constexpr Handle table_tag = 1;
inline constexpr Handle tag_mask = 3;

Handle from_entry(std::uint32_t entry) { return static_cast<Handle>(entry) << 2 | table_tag; }

bool is_table_handle(Handle handle) { return (handle & tag_mask) == table_tag; }

// The entry that a table handle names; 0, which the table refuses, when none can.
std::uint32_t entry_of(Handle handle) {
  const Handle entry = handle >> 2;
  return entry >= 1 && entry <= static_cast<Handle>(drivers::max_open_handles)
             ? static_cast<std::uint32_t>(entry)
             : 0;
}

// The kernel handles that open_device gave and close_handle has not closed
// yet. A handle is the caller's to hold, but only these are closed or sent
// requests: any other value (a handle of the caller's own, or one that
// Windows gave again to something else after its close) reaches nothing.
inline constexpr std::size_t max_open_device_objects = 64;
std::array<Handle, max_open_device_objects> opened_handles{};
SRWLOCK opened_handles_lock = SRWLOCK_INIT;

// Puts `to` in the set in place of `from`, either 0 for a free place.
bool replace_opened(Handle from, Handle to) {
  AcquireSRWLockExclusive(&opened_handles_lock);
  bool found = false;
  for (Handle& place : opened_handles) {
    if (place == from) {
      place = to;
      found = true;
      break;
    }
  }
  ReleaseSRWLockExclusive(&opened_handles_lock);
  return found;
}

bool remember_opened(Handle handle) { return replace_opened(0, handle); }
bool forget_opened(Handle handle) { return handle != 0 && replace_opened(handle, 0); }

bool is_opened(Handle handle) {
  if (handle == 0) return false;
  AcquireSRWLockShared(&opened_handles_lock);
  bool found = false;
  for (Handle place : opened_handles) found = found || place == handle;
  ReleaseSRWLockShared(&opened_handles_lock);
  return found;
}

// The name has a device object, which did not open: busy, or not ours to open.
bool device_object_refused(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY;
}

// A request that the driver left pending gets the time limit of a request, then
// is cancelled. The wait after the cancel is for the driver to let go of the
// caller's buffers, which it must not touch once we return; a driver honours a
// cancel at once (Windows itself waits for that at process exit).
BOOL finish_pending(HANDLE handle, OVERLAPPED* overlapped, DWORD& count) {
  // GetOverlappedResult waits on the same object: the event, or the handle without one.
  HANDLE completion = overlapped->hEvent != nullptr ? overlapped->hEvent : handle;
  if (WaitForSingleObject(completion, ezusb::request_time_limit_ms) != WAIT_OBJECT_0) {
    CancelIoEx(handle, overlapped);
  }
  const BOOL done = GetOverlappedResult(handle, overlapped, &count, TRUE);
  if (!done) count = 0;
  return done;
}

}  // namespace

Handle open_device(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    if (remember_opened(reinterpret_cast<Handle>(handle))) return reinterpret_cast<Handle>(handle);
    // As many device objects open as the set holds: this one is not kept.
    CloseHandle(handle);
    return invalid_handle;
  }
  if (device_object_refused(GetLastError())) return invalid_handle;
  const std::uint32_t entry = drivers::open_entry(path);
  return entry == 0 ? invalid_handle : from_entry(entry);
}

void close_handle(Handle handle) {
  if (is_table_handle(handle)) {
    drivers::close_entry(entry_of(handle));
  } else if (forget_opened(handle)) {
    CloseHandle(native(handle));
  }
}

bool device_io_control(Handle handle, std::uint32_t code, void* input, std::uint32_t input_length,
                       void* output, std::uint32_t output_length, std::uint32_t* returned,
                       Overlapped* overlapped) {
  if (is_table_handle(handle)) {
    return drivers::entry_request(entry_of(handle), code, input, input_length, output,
                                  output_length, returned);
  }
  if (!is_opened(handle)) {
    if (returned != nullptr) *returned = 0;
    return false;
  }
  // The handle is overlapped, and for such a handle every request needs a
  // record with an event: the firmware download's requests, which bring none,
  // get one of their own for the request.
  OVERLAPPED own{};
  auto* record = reinterpret_cast<OVERLAPPED*>(overlapped);
  if (record == nullptr) {
    own.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (own.hEvent == nullptr) {
      if (returned != nullptr) *returned = 0;
      return false;
    }
    record = &own;
  }
  // A failed request leaves the count at 0, never at what the caller asked for.
  DWORD count = 0;
  BOOL done = DeviceIoControl(native(handle), code, input, input_length, output, output_length,
                              &count, record);
  // A driver may leave the request pending; its buffers are the caller's, so
  // it must have finished before we return.
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    done = finish_pending(native(handle), record, count);
  }
  if (record == &own) CloseHandle(own.hEvent);
  if (returned != nullptr) *returned = count;
  return done != FALSE;
}

}  // namespace platform

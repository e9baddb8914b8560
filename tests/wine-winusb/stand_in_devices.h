// What both stand-ins know of the relay driver: its device objects, and
// whether one has an instrument plugged in (the driver opens only those).
#pragma once

#include <windows.h>

#include <string>

namespace stand_in {

inline constexpr int device_count = 2;

inline std::wstring path_of(int device) { return L"\\\\.\\Ezusb-" + std::to_wstring(device); }

// Wine opens the handle before the driver has seen the open, so the open
// shows nothing: a request of a code that no instrument knows (so that none
// sees it) fails as not connected where none is plugged in.
inline bool is_plugged(int device) {
  HANDLE probe = CreateFileW(path_of(device).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  constexpr DWORD unknown_code = 0x223FFC;  // buffered, of an unknown device
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  BOOL done = DeviceIoControl(probe, unknown_code, nullptr, 0, nullptr, 0, &count, &overlapped);
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    done = GetOverlappedResult(probe, &overlapped, &count, TRUE);
  }
  const bool plugged = done || GetLastError() != ERROR_DEVICE_NOT_CONNECTED;
  CloseHandle(overlapped.hEvent);
  CloseHandle(probe);
  return plugged;
}

}  // namespace stand_in

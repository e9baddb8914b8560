// A stand-in for setupapi.dll, loaded in place of Wine's: it lists the relay
// driver's device objects that have an instrument plugged in as the present
// devices of any device interface, with the ids of an FX2 that waits for its
// firmware. Only the calls that the DLLs' search makes.
#include <windows.h>

// Defining the calls, not importing them.
#define _SETUPAPI_
#include <setupapi.h>

#include <cstring>
#include <cwchar>

#include "stand_in_devices.h"

namespace {

// One listing: which relay devices were present when it was made.
struct List {
  bool present[stand_in::device_count] = {};
};

List* list_of(HDEVINFO set) { return static_cast<List*>(set); }

// The index among the present devices into the relay device number.
int device_at(const List& list, DWORD index) {
  for (int device = 0; device < stand_in::device_count; ++device) {
    if (list.present[device] && index-- == 0) return device;
  }
  return -1;
}

}  // namespace

extern "C" {

__declspec(dllexport) HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID*, PCWSTR, HWND, DWORD) {
  auto* list = new List;
  for (int device = 0; device < stand_in::device_count; ++device) {
    list->present[device] = stand_in::is_plugged(device);
  }
  return list;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                PSP_DEVICE_INTERFACE_DATA data) {
  const int device = device_at(*list_of(set), index);
  if (device < 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = *guid;
  data->Flags = SPINT_ACTIVE;
  data->Reserved = static_cast<ULONG_PTR>(device);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiGetDeviceInterfaceDetailW(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                     PDWORD needed, PSP_DEVINFO_DATA info) {
  const std::wstring path = stand_in::path_of(static_cast<int>(data->Reserved));
  const DWORD required =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                         (path.size() + 1) * sizeof(wchar_t));
  if (needed != nullptr) *needed = required;
  if (detail == nullptr || size < required) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  if (info != nullptr) info->Reserved = data->Reserved;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiGetDeviceRegistryPropertyW(HDEVINFO, PSP_DEVINFO_DATA, DWORD property, PDWORD,
                                      PBYTE buffer, DWORD size, PDWORD needed) {
  static const wchar_t hardware_ids[] = L"USB\\VID_04B4&PID_8613&REV_0001\0";
  if (property != SPDRP_HARDWAREID) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (needed != nullptr) *needed = sizeof hardware_ids;
  if (buffer == nullptr || size < sizeof hardware_ids) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, hardware_ids, sizeof hardware_ids);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  delete list_of(set);
  return TRUE;
}

}  // extern "C"

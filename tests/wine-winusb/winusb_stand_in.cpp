// A stand-in for winusb.dll, loaded in place of Wine's (whose calls are stubs):
// each WinUSB call on a device that the setupapi stand-in listed becomes the
// EZ-USB request that the relay driver passes to the test's instrument server,
// so that the instrument sees the same requests as on the EZ-USB road.
// Transfers honour their pipe's PIPE_TRANSFER_TIMEOUT, as WinUSB does (for the
// default control pipe, pipe 0, 5 s unless it is set): a request left pending
// is cancelled then, and fails with ERROR_SEM_TIMEOUT. A device
// that no longer answers fails with ERROR_DEVICE_NOT_CONNECTED.
#include <windows.h>

#include <winusb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>

#include "ezusb.h"

namespace {

inline constexpr std::uint8_t get_configuration = 0x08;
inline constexpr std::uint8_t firmware_load_request = 0xA0;
inline constexpr std::uint16_t cpu_control_register = 0xE600;
inline constexpr UCHAR default_control_pipe = 0;
inline constexpr ULONG default_control_timeout_ms = 5000;

struct Interface {
  HANDLE file;
  std::array<std::uint8_t, ezusb::interface_information_size> table{};
  bool table_read = false;
  std::map<UCHAR, ULONG> timeouts;  // by endpoint; none: no limit, or the control pipe's default
};

// The wait of a transfer on `pipe`: its PIPE_TRANSFER_TIMEOUT, 0 meaning none.
DWORD timeout_of(const Interface& device, UCHAR pipe) {
  const auto limit = device.timeouts.find(pipe);
  if (limit == device.timeouts.end()) {
    return pipe == default_control_pipe ? default_control_timeout_ms : INFINITE;
  }
  return limit->second == 0 ? INFINITE : limit->second;
}

Interface* interface_of(WINUSB_INTERFACE_HANDLE handle) { return static_cast<Interface*>(handle); }

// One request on the relay driver, waited for `timeout` ms at most (INFINITE
// for none), then cancelled.
BOOL relay(Interface& device, DWORD code, void* input, DWORD input_length, void* output,
           DWORD output_length, DWORD* count, DWORD timeout = INFINITE) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  *count = 0;
  BOOL done = DeviceIoControl(device.file, code, input, input_length, output, output_length, count,
                              &overlapped);
  bool timed_out = false;
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped.hEvent, timeout) != WAIT_OBJECT_0) {
      CancelIoEx(device.file, &overlapped);
      timed_out = true;
    }
    done = GetOverlappedResult(device.file, &overlapped, count, TRUE);
  }
  CloseHandle(overlapped.hEvent);
  if (done) return TRUE;
  *count = 0;
  if (timed_out) {
    SetLastError(ERROR_SEM_TIMEOUT);
    return FALSE;
  }
  // Still there: the device descriptor comes back.
  std::uint8_t descriptor[ezusb::device_descriptor_size];
  DWORD probed = 0;
  OVERLAPPED probe{};
  probe.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  BOOL alive = DeviceIoControl(device.file, ezusb::request_device_descriptor, descriptor,
                               sizeof descriptor, descriptor, sizeof descriptor, &probed, &probe);
  if (!alive && GetLastError() == ERROR_IO_PENDING) {
    alive = GetOverlappedResult(device.file, &probe, &probed, TRUE);
  }
  CloseHandle(probe.hEvent);
  SetLastError(alive ? ERROR_GEN_FAILURE : ERROR_DEVICE_NOT_CONNECTED);
  return FALSE;
}

// The pipe index of an endpoint in the table, or -1.
int pipe_of(const Interface& device, UCHAR endpoint) {
  const std::uint32_t count = ezusb::pipe_count(device.table.data());
  for (std::uint32_t pipe = 0; pipe < count && pipe < ezusb::max_pipes; ++pipe) {
    if (ezusb::endpoint_address(device.table.data(), pipe) == endpoint) {
      return static_cast<int>(pipe);
    }
  }
  return -1;
}

BOOL bulk(WINUSB_INTERFACE_HANDLE handle, DWORD code, UCHAR endpoint, PUCHAR buffer, ULONG length,
          PULONG moved) {
  Interface& device = *interface_of(handle);
  const int pipe = pipe_of(device, endpoint);
  if (pipe < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint32_t control = static_cast<std::uint32_t>(pipe);
  DWORD count = 0;
  const BOOL done = relay(device, code, &control, sizeof control, buffer, length, &count,
                          timeout_of(device, endpoint));
  if (moved != nullptr) *moved = count;
  return done;
}

// The EZ-USB road's pipe table request, which its port open makes where the
// WinUSB road asks for the configuration.
BOOL read_table(Interface& device, DWORD timeout = INFINITE) {
  DWORD count = 0;
  device.table_read =
      relay(device, ezusb::request_pipe_information, device.table.data(), device.table.size(),
            device.table.data(), device.table.size(), &count, timeout);
  return device.table_read;
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  auto* device = new Interface{};
  device->file = file;
  *handle = device;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  delete interface_of(handle);
  return TRUE;
}

// From the table read with the configuration, or else read now.
__declspec(dllexport) BOOL WINAPI
    WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR setting,
                                  PUSB_INTERFACE_DESCRIPTOR descriptor) {
  Interface& device = *interface_of(handle);
  if (setting != 0 || (!device.table_read && !read_table(device))) return FALSE;
  *descriptor = {};
  descriptor->bLength = sizeof *descriptor;
  descriptor->bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
  descriptor->bInterfaceClass = device.table[4];
  descriptor->bInterfaceSubClass = device.table[5];
  descriptor->bInterfaceProtocol = device.table[6];
  descriptor->bNumEndpoints = static_cast<UCHAR>(ezusb::pipe_count(device.table.data()));
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR setting,
                                                   UCHAR index, PWINUSB_PIPE_INFORMATION pipe) {
  const Interface& device = *interface_of(handle);
  if (setting != 0 || index >= ezusb::pipe_count(device.table.data())) return FALSE;
  const std::uint8_t* entry = device.table.data() + ezusb::pipe_entry_offset(index);
  pipe->PipeType = UsbdPipeTypeBulk;
  pipe->PipeId = entry[2];
  pipe->MaximumPacketSize = static_cast<USHORT>(entry[0] | entry[1] << 8);
  pipe->Interval = entry[3];
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe,
                                                       ULONG policy, ULONG length, PVOID value) {
  if (policy == PIPE_TRANSFER_TIMEOUT && length == sizeof(ULONG)) {
    interface_of(handle)->timeouts[pipe] = *static_cast<ULONG*>(value);
  }
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR, USHORT, PUCHAR buffer,
                         ULONG length, PULONG moved) {
  if (type != USB_DEVICE_DESCRIPTOR_TYPE) return FALSE;
  DWORD count = 0;
  const BOOL done = relay(*interface_of(handle), ezusb::request_device_descriptor, buffer, length,
                          buffer, length, &count);
  *moved = count;
  return done;
}

// The firmware loader's requests: the CPU control register as the EZ-USB
// driver's vendor request, RAM as its anchor download; GET_CONFIGURATION as
// its pipe table request.
__declspec(dllexport) BOOL WINAPI
    WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE handle, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                           ULONG length, PULONG moved, LPOVERLAPPED) {
  Interface& device = *interface_of(handle);
  DWORD count = 0;
  BOOL done = FALSE;
  if (setup.RequestType == 0x80 && setup.Request == get_configuration && length == 1) {
    done = read_table(device, timeout_of(device, default_control_pipe));
    buffer[0] = 1;
    count = done ? 1 : 0;
  } else if (setup.RequestType == 0x40 && setup.Request == firmware_load_request &&
             setup.Value == cpu_control_register && length == 1) {
    std::uint8_t record[ezusb::vendor_request_size];
    ezusb::encode({firmware_load_request, setup.Value, setup.Index, 1, 0, buffer[0]}, record);
    done = relay(device, ezusb::request_vendor, record, sizeof record, nullptr, 0, &count,
                 timeout_of(device, default_control_pipe));
    if (done) count = 1;
  } else if (setup.RequestType == 0x40 && setup.Request == firmware_load_request) {
    std::uint16_t offset = setup.Value;
    done = relay(device, ezusb::request_anchor_download, &offset, sizeof offset, buffer, length,
                 &count, timeout_of(device, default_control_pipe));
    if (done) count = length;
  } else {
    SetLastError(ERROR_NOT_SUPPORTED);
  }
  if (moved != nullptr) *moved = count;
  return done;
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR endpoint, PUCHAR buffer, ULONG length,
                    PULONG moved, LPOVERLAPPED) {
  return bulk(handle, ezusb::request_bulk_read, endpoint, buffer, length, moved);
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR endpoint, PUCHAR buffer, ULONG length,
                     PULONG moved, LPOVERLAPPED) {
  return bulk(handle, ezusb::request_bulk_write, endpoint, buffer, length, moved);
}

__declspec(dllexport) BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE, UCHAR) { return TRUE; }

}  // extern "C"

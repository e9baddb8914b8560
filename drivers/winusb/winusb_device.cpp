/*
 * Reaches USB devices through SetupAPI and WinUSB, whose functions are looked up at run time into
 * one table that is filled once and then only read. listed_devices walks the present device
 * interfaces of one GUID and gives their paths and ids; Device::open turns such a path into a file
 * handle and a WinUSB handle, which the Device holds until it is destroyed. Transfers go through
 * the table and end in outcome_of, which joins the bytes moved with the kind of failure.
 * listed_devices and open check that the table is complete, so the methods of an open Device use
 * it unchecked.
 */
#include "winusb_device.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <winusb.h>
// clang-format on

#include <algorithm>
#include <cwchar>

namespace winusb {
namespace {

// The device interface of the instrument, which drivers/winusb/ondaro-winusb.inf
// gives the device bound to WinUSB.
constexpr GUID device_interface = {
    0xd8f85a6c, 0xdb56, 0x4e70, {0xad, 0x84, 0xdd, 0x90, 0xb7, 0x85, 0x17, 0x11}};

// The calls, resolved in setupapi.dll and winusb.dll at the first search.
struct Calls {
  // decltype takes each signature from the Windows headers without evaluating the name, so these
  // members create no link-time import of the functions.
  decltype(&SetupDiGetClassDevsW) get_class_devices = nullptr;
  decltype(&SetupDiEnumDeviceInterfaces) enumerate_interfaces = nullptr;
  decltype(&SetupDiGetDeviceInterfaceDetailW) interface_detail = nullptr;
  decltype(&SetupDiGetDeviceRegistryPropertyW) registry_property = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) destroy_list = nullptr;
  decltype(&WinUsb_Initialize) initialize = nullptr;
  decltype(&WinUsb_Free) free = nullptr;
  decltype(&WinUsb_QueryInterfaceSettings) interface_settings = nullptr;
  decltype(&WinUsb_QueryPipe) query_pipe = nullptr;
  decltype(&WinUsb_SetPipePolicy) set_pipe_policy = nullptr;
  decltype(&WinUsb_ControlTransfer) control_transfer = nullptr;
  decltype(&WinUsb_GetDescriptor) get_descriptor = nullptr;
  decltype(&WinUsb_ReadPipe) read_pipe = nullptr;
  decltype(&WinUsb_WritePipe) write_pipe = nullptr;
  decltype(&WinUsb_ResetPipe) reset_pipe = nullptr;
};

// Accepts a null module, so a missing DLL and a missing function both end as a null pointer and
// false. The step through void (*)() keeps GCC's -Wcast-function-type quiet about the change of
// signature.
template <class Function>
bool resolve(HMODULE module, const char* name, Function& function) {
  function =
      module == nullptr
          ? nullptr
          : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return function != nullptr;
}

// Resolved once, whichever threads search or open first (the firmware load
// runs beside the other exports).
Calls loaded;
// Written only inside load_calls, and read only after InitOnceExecuteOnce has returned, so a
// reader sees the final value.
bool complete = false;
INIT_ONCE loading = INIT_ONCE_STATIC_INIT;

// Only from System32: they are not known DLLs, so the standard search would
// take a DLL of that name from the program's folder first.
HMODULE system_dll(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Runs once for the process.
BOOL CALLBACK load_calls(PINIT_ONCE, PVOID, PVOID*) {
  HMODULE setup = system_dll(L"setupapi.dll");
  HMODULE usb = system_dll(L"winusb.dll");
  Calls& c = loaded;
  // The chain stops at the first name that fails and leaves the later pointers null, so the table
  // may be used only when complete is true.
  complete = resolve(setup, "SetupDiGetClassDevsW", c.get_class_devices) &&
             resolve(setup, "SetupDiEnumDeviceInterfaces", c.enumerate_interfaces) &&
             resolve(setup, "SetupDiGetDeviceInterfaceDetailW", c.interface_detail) &&
             resolve(setup, "SetupDiGetDeviceRegistryPropertyW", c.registry_property) &&
             resolve(setup, "SetupDiDestroyDeviceInfoList", c.destroy_list) &&
             resolve(usb, "WinUsb_Initialize", c.initialize) &&
             resolve(usb, "WinUsb_Free", c.free) &&
             resolve(usb, "WinUsb_QueryInterfaceSettings", c.interface_settings) &&
             resolve(usb, "WinUsb_QueryPipe", c.query_pipe) &&
             resolve(usb, "WinUsb_SetPipePolicy", c.set_pipe_policy) &&
             resolve(usb, "WinUsb_ControlTransfer", c.control_transfer) &&
             resolve(usb, "WinUsb_GetDescriptor", c.get_descriptor) &&
             resolve(usb, "WinUsb_ReadPipe", c.read_pipe) &&
             resolve(usb, "WinUsb_WritePipe", c.write_pipe) &&
             resolve(usb, "WinUsb_ResetPipe", c.reset_pipe);
  // TRUE even when something was missing: the one-time step then counts as done, and later calls
  // report the same problem without loading again.
  return TRUE;
}

// Null, and `problem` says why, when a DLL or a call is missing. The DLLs stay
// loaded: unloading ours then calls nothing.
const Calls* calls(std::string& problem) {
  // A second thread that arrives during the load waits here until it has finished.
  InitOnceExecuteOnce(&loading, load_calls, nullptr, nullptr);
  if (!complete) problem = "this Windows has no WinUSB (winusb.dll and setupapi.dll)";
  return complete ? &loaded : nullptr;
}

// For use by an open Device only. It dereferences the result of calls without a test, which holds
// because Device::open makes no Device unless the table is complete.
const Calls& loaded_calls() {
  std::string ignored;
  return *calls(ignored);
}

// "USB\VID_04B4&PID_8613&REV_0001": the four hex digits after `key`; 0 without.
std::uint16_t id_after(const std::wstring& hardware_id, const wchar_t* key) {
  // Upper case on a copy, so that the keys, given in upper case, match however the id is written.
  std::wstring upper = hardware_id;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](wchar_t c) { return std::towupper(c); });
  const std::size_t at = upper.find(key);
  // The key takes four characters and the digits four more. In the example above VID_ is at 4 and
  // its digits at 8, which gives 0x04B4; PID_ is at 13 and its digits at 17. An id cut off before
  // its fourth digit gives 0.
  if (at == std::wstring::npos || at + 8 > upper.size()) return 0;
  return static_cast<std::uint16_t>(std::wcstoul(upper.substr(at + 4, 4).c_str(), nullptr, 16));
}

// An entry whose details cannot be read comes back with an empty path, which listed_devices drops.
// One whose hardware id cannot be read keeps its path, with ids 0.
ListedDevice listed(const Calls& c, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& entry) {
  ListedDevice device;
  DWORD needed = 0;
  // Called without a buffer, this fails by design and only reports the size needed, which varies
  // with the length of the path.
  c.interface_detail(set, &entry, nullptr, 0, &needed, nullptr);
  if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return device;
  std::vector<std::uint8_t> storage(needed);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  // The size of the fixed structure, not of the storage: SetupAPI uses it to check the layout and
  // rejects any other value.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  // Also fills info, which identifies the device behind the interface for the property query
  // below.
  if (!c.interface_detail(set, &entry, detail, needed, nullptr, &info)) return device;
  device.path = detail->DevicePath;
  // Zeroed, and offered to the call less one character, so the text always ends in a null. The
  // property is a list of strings, of which the conversion to std::wstring takes the first.
  wchar_t hardware_id[512] = {};
  if (c.registry_property(set, &info, SPDRP_HARDWAREID, nullptr,
                          reinterpret_cast<BYTE*>(hardware_id),
                          sizeof hardware_id - sizeof(wchar_t), nullptr)) {
    device.vendor = id_after(hardware_id, L"VID_");
    device.product = id_after(hardware_id, L"PID_");
  }
  return device;
}

// The errors of a device that has gone: unplugged, or its handle no longer
// reaching a device (ERROR_NO_SUCH_DEVICE, which the headers lack).
inline constexpr DWORD error_no_such_device = 433;

// Tells a device that is no longer there from a transfer that failed on one still present, such as
// a time limit or a stall.
bool is_gone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == error_no_such_device ||
         error == ERROR_BAD_COMMAND;
}

// Must directly follow the transfer, as another Windows call could replace the last error. The
// bytes moved are kept on failure too, so a partial transfer is not lost.
Outcome outcome_of(BOOL done, ULONG moved) {
  if (done) return {moved, false, false};
  return {moved, true, is_gone(GetLastError())};
}

WINUSB_INTERFACE_HANDLE usb_of(void* usb) { return static_cast<WINUSB_INTERFACE_HANDLE>(usb); }

}  // namespace

// Gives a problem only when the DLLs or calls are missing.
Listing listed_devices() {
  Listing listing;
  std::string problem;
  const Calls* c = calls(problem);
  if (c == nullptr) {
    listing.problem = problem;
    return listing;
  }
  HDEVINFO set = c->get_class_devices(&device_interface, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return listing;
  SP_DEVICE_INTERFACE_DATA entry{};
  // SetupAPI checks this size before it fills the entry, so it is set ahead of the first call.
  entry.cbSize = sizeof entry;
  // The index rises from 0 until the call returns false, as it does past the last interface.
  for (DWORD i = 0; c->enumerate_interfaces(set, nullptr, &device_interface, i, &entry); ++i) {
    ListedDevice device = listed(*c, set, entry);
    if (!device.path.empty()) listing.devices.push_back(std::move(device));
  }
  // The list can go now: each path and id was copied into its ListedDevice.
  c->destroy_list(set);
  return listing;
}

// Gives a Device that owns both handles, or null with nothing left open.
std::unique_ptr<Device> Device::open(const std::wstring& path) {
  std::string problem;
  const Calls* c = calls(problem);
  if (c == nullptr) return nullptr;
  // WinUsb_Initialize requires a file opened with FILE_FLAG_OVERLAPPED, even though the transfers
  // below wait for their end.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  if (!c->initialize(file, &usb)) {
    // No Device exists yet to own the file, so it is closed here.
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<Device>(new Device(file, usb));
}

// The reverse of open: the WinUSB handle rests on the file handle, so it is freed first.
Device::~Device() {
  loaded_calls().free(usb_of(usb_));
  CloseHandle(static_cast<HANDLE>(file_));
}

// Reads alternate setting 0. A single failed pipe query gives none rather than a shorter list,
// since a gap would shift the numbers of the pipes after it.
std::optional<InterfaceZero> Device::interface_zero() {
  const Calls& c = loaded_calls();
  USB_INTERFACE_DESCRIPTOR setting{};
  if (!c.interface_settings(usb_of(usb_), 0, &setting)) return std::nullopt;
  InterfaceZero entry{
      setting.bInterfaceClass, setting.bInterfaceSubClass, setting.bInterfaceProtocol, {}};
  // The limit counts the pipes kept, not the endpoints seen.
  for (UCHAR i = 0; i < setting.bNumEndpoints && entry.pipes.size() < ezusb::max_pipes; ++i) {
    WINUSB_PIPE_INFORMATION pipe{};
    if (!c.query_pipe(usb_of(usb_), 0, i, &pipe)) return std::nullopt;
    // Pipe numbers therefore count bulk endpoints only: after an interrupt endpoint at index 0,
    // the bulk endpoint at index 1 becomes pipe 0.
    if (pipe.PipeType != UsbdPipeTypeBulk) continue;
    entry.pipes.push_back({pipe.MaximumPacketSize, pipe.PipeId, pipe.Interval,
                           ezusb::pipe_type_bulk, ezusb::default_maximum_transfer_size});
  }
  return entry;
}

// The limit stays with the pipe, so it holds for later transfers on this endpoint until it is set
// again. WinUSB takes 0 as no limit.
void Device::limit_transfers(std::uint8_t endpoint, std::uint32_t ms) {
  ULONG value = ms;
  loaded_calls().set_pipe_policy(usb_of(usb_), endpoint, PIPE_TRANSFER_TIMEOUT, sizeof value,
                                 &value);
}

// Needs at most 65535 bytes of data, as the length field of the setup packet has 16 bits. The top
// bit of request_type decides whether data is sent or filled.
Outcome Device::control(const Setup& setup, std::span<std::uint8_t> data) {
  WINUSB_SETUP_PACKET packet{setup.request_type, setup.request, setup.value, setup.index,
                             static_cast<USHORT>(data.size())};
  ULONG moved = 0;
  const BOOL done = loaded_calls().control_transfer(
      usb_of(usb_), packet, data.data(), static_cast<ULONG>(data.size()), &moved, nullptr);
  return outcome_of(done, moved);
}

// Asks for descriptor index 0 with language 0, as a device descriptor has neither.
Outcome Device::device_descriptor(std::span<std::uint8_t> buffer) {
  ULONG moved = 0;
  const BOOL done =
      loaded_calls().get_descriptor(usb_of(usb_), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer.data(),
                                    static_cast<ULONG>(buffer.size()), &moved);
  return outcome_of(done, moved);
}

// The null overlapped argument makes the call wait until the transfer ends, so the buffer is
// needed only for its duration.
Outcome Device::read(std::uint8_t endpoint, std::span<std::uint8_t> buffer) {
  ULONG moved = 0;
  const BOOL done = loaded_calls().read_pipe(usb_of(usb_), endpoint, buffer.data(),
                                             static_cast<ULONG>(buffer.size()), &moved, nullptr);
  return outcome_of(done, moved);
}

// WinUSB takes OUT data through a mutable pointer but only reads it.
Outcome Device::write(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  ULONG moved = 0;
  const BOOL done =
      loaded_calls().write_pipe(usb_of(usb_), endpoint, const_cast<std::uint8_t*>(data.data()),
                                static_cast<ULONG>(data.size()), &moved, nullptr);
  return outcome_of(done, moved);
}

// Clears a stall on the endpoint, which otherwise fails the transfers that follow.
void Device::reset(std::uint8_t endpoint) { loaded_calls().reset_pipe(usb_of(usb_), endpoint); }

}  // namespace winusb

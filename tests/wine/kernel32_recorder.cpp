#include "kernel32_recorder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "pe_image.h"

namespace wine_tests {
namespace {

// Pipe 0 bulk OUT 0x02, pipe 1 bulk OUT 0x01, pipe 2 bulk IN 0x81.
constexpr std::uint8_t stand_in_endpoints[] = {0x02, 0x01, 0x81};
constexpr std::uint8_t bus_speed_query = 15;
constexpr std::uint8_t version_query = 17;

Kernel32Calls calls;
StandInBehaviour behaviour;
// First byte of the latest non-empty bulk write; it selects what the next bulk read returns.
// Assigning {} to the record or the behaviour leaves it unchanged.
std::uint8_t last_command = 0;

std::string stand_in_path() { return std::string("\\\\.\\") + stand_in_name; }

// The bytes moved by a request to the stand-in.
DWORD answer(DWORD code, DWORD input_length, void* output, DWORD output_length) {
  auto* out = static_cast<std::uint8_t*>(output);
  switch (code) {
    case pipe_information:
      std::memset(out, 0, output_length);
      // Three pipes need 16 + 20 * 3 = 76 bytes; a shorter buffer gets zeros only. The endpoint
      // addresses land at offsets 18, 38 and 58.
      if (output_length >= 16 + 20 * std::size(stand_in_endpoints)) {
        out[12] = static_cast<std::uint8_t>(std::size(stand_in_endpoints));
        for (std::size_t pipe = 0; pipe < std::size(stand_in_endpoints); ++pipe) {
          out[16 + 20 * pipe + 2] = stand_in_endpoints[pipe];
        }
      }
      return output_length;
    case device_descriptor:
      std::memset(out, 0, output_length);
      if (output_length > 0) out[0] = static_cast<std::uint8_t>(output_length);
      return output_length;
    case bulk_write:
      // A bulk write carries the data to send in the output buffer, so it is read here, not
      // filled.
      if (output_length > 0) last_command = out[0];
      return output_length;
    case bulk_read:
      std::memset(out, 0, output_length);
      // A count of 0 makes `record_DeviceIoControl` return FALSE when the request is not pending.
      if (input_length < 4 || output_length == 0) return 0;
      if (last_command == bus_speed_query) out[0] = behaviour.speed_reply;
      if (last_command == version_query) {
        // The terminating zero is left out: a 64-byte read gets 12 bytes of text and 52 zeros, a
        // 5-byte read gets "Stand".
        std::memcpy(out, stand_in_version,
                    std::min<DWORD>(output_length, sizeof stand_in_version - 1));
      }
      return output_length;
    default:
      return 0;
  }
}

HANDLE WINAPI record_CreateFileA(LPCSTR path, DWORD access, DWORD share_mode,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE template_file) {
  // Logged before the name is compared, so failed opens are seen too. A null path is stored as
  // empty, because std::string cannot be built from null.
  calls.opens.push_back({path == nullptr ? "" : path, access, share_mode, security != nullptr,
                         disposition, flags, template_file != nullptr});
  if (path != nullptr && path == stand_in_path()) return stand_in_handle();
  return CreateFileA(path, access, share_mode, security, disposition, flags, template_file);
}

BOOL WINAPI record_CloseHandle(HANDLE handle) {
  calls.closes.push_back(handle);
  // The handle stays open, since later opens return the same one.
  if (handle == stand_in_handle()) return TRUE;
  return CloseHandle(handle);
}

BOOL WINAPI record_DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length,
                                   LPVOID output, DWORD output_length, LPDWORD returned,
                                   LPOVERLAPPED overlapped) {
  const bool write = code == bulk_write && output != nullptr && output_length > 0;
  calls.requests.push_back({device, code, input_length, output_length, overlapped != nullptr,
                            overlapped == nullptr ? nullptr : overlapped->hEvent,
                            write ? *static_cast<const std::uint8_t*>(output) : std::uint8_t{0}});
  if (device != stand_in_handle()) {
    return DeviceIoControl(device, code, input, input_length, output, output_length, returned,
                           overlapped);
  }
  const DWORD count = answer(code, input_length, output, output_length);
  if (behaviour.pending && overlapped != nullptr) {
    // Zero is a success status, so the real GetOverlappedResult returns at once and reports
    // `InternalHigh` as the byte count.
    overlapped->Internal = 0;  // completed by the time anyone asks
    overlapped->InternalHigh = count;
    if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
    if (returned != nullptr) *returned = 0;
    // Set after SetEvent, so that no other call can replace the error before the caller reads it.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  if (returned != nullptr) *returned = count;
  return count != 0;
}

BOOL WINAPI record_GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD count,
                                       BOOL wait) {
  ++calls.completion_waits;
  return GetOverlappedResult(device, overlapped, count, wait);
}

HANDLE WINAPI record_CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset,
                                  BOOL initially_signalled, LPCSTR name) {
  calls.events_created.push_back(
      {security != nullptr, manual_reset, initially_signalled, name != nullptr});
  return CreateEventA(security, manual_reset, initially_signalled, name);
}

BOOL WINAPI record_ResetEvent(HANDLE event) {
  calls.events_reset.push_back(event);
  return ResetEvent(event);
}

BOOL WINAPI record_SetEvent(HANDLE event) {
  calls.events_set.push_back(event);
  return SetEvent(event);
}

// Gives functions of different signatures one pointer type for the table. The module still calls
// through its slot with the original signature, so each replacement must match it, WINAPI
// included.
template <class Function>
void (*as_replacement(Function function))() {
  return reinterpret_cast<void (*)()>(function);
}

}  // namespace

Kernel32Calls& recorded() { return calls; }

StandInBehaviour& stand_in_behaviour() { return behaviour; }

HANDLE stand_in_handle() {
  // A real handle of the test's own, so that nothing else can be given it.
  static const HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return handle;
}

void record_calls_of(HMODULE module) {
  const ImportReplacement replacements[] = {
      {"CreateFileA", as_replacement(&record_CreateFileA)},
      {"CloseHandle", as_replacement(&record_CloseHandle)},
      {"DeviceIoControl", as_replacement(&record_DeviceIoControl)},
      {"GetOverlappedResult", as_replacement(&record_GetOverlappedResult)},
      {"CreateEventA", as_replacement(&record_CreateEventA)},
      {"ResetEvent", as_replacement(&record_ResetEvent)},
      {"SetEvent", as_replacement(&record_SetEvent)},
  };
  replace_imports(module, "kernel32.dll", replacements);
}

}  // namespace wine_tests

// A device that does not exist, and the stand-in device that shows which
// kernel32 calls, flags, control codes and buffer sizes the DLL uses.
#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "kernel32_recorder.h"
#include "library.h"

namespace wine_tests {
namespace {

std::int32_t slot_of(HANDLE handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

void check_request(const RequestCall& request, DWORD code, DWORD input_length, DWORD output_length,
                   const std::string& what) {
  check_equal(request.code, code, what + ": control code");
  check_equal(request.input_length, input_length, what + ": input length");
  check_equal(request.output_length, output_length, what + ": output length");
  check(request.overlapped, what + ": carries the overlapped record");
  check(request.device == stand_in_handle(), what + ": on the opened handle");
}

// One port open of the stand-in: the open, the pipe table, the descriptor,
// the event, and the bus-speed query.
template <class Open>
std::int32_t check_port_open(HMODULE module, const char* export_name, BSTR name) {
  const std::string what = export_name;
  recorded() = {};
  const std::int32_t handle = export_of<Open>(module, export_name)(name);
  check_equal(handle, slot_of(stand_in_handle()), what + " returns the device handle");
  const Kernel32Calls& calls = recorded();
  if (check_equal(calls.opens.size(), 1, what + ": one open")) {
    const OpenCall& open = calls.opens[0];
    check_equal(open.path, std::string("\\\\.\\") + stand_in_name, what + ": device path");
    check_equal(open.access, GENERIC_WRITE, what + ": write access");
    check_equal(open.share_mode, FILE_SHARE_WRITE, what + ": shared for writing");
    check(!open.security && !open.template_file, what + ": no security, no template");
    check_equal(open.disposition, OPEN_EXISTING, what + ": existing objects only");
    check_equal(open.flags, FILE_FLAG_OVERLAPPED, what + ": overlapped I/O");
  }
  if (check_equal(calls.requests.size(), 4, what + ": four requests")) {
    check_request(calls.requests[0], pipe_information, 336, 336, what + ", pipe information");
    check_request(calls.requests[1], device_descriptor, 18, 18, what + ", device descriptor");
    check_request(calls.requests[2], bulk_write, 4, 64, what + ", bus-speed query");
    check_equal(calls.requests[2].first_byte, 15, what + ", bus-speed query code");
    check_request(calls.requests[3], bulk_read, 4, 64, what + ", bus-speed reply");
  }
  check_equal(calls.events_set.size(), 1, what + ": the event is signalled");
  return handle;
}

void check_events_of_two_opens(HMODULE module) {
  BSTR vb_name = SysAllocStringByteLen(stand_in_name, sizeof stand_in_name - 1);
  const std::int32_t first = check_port_open<NameExport>(module, "SetPortOpen", vb_name);
  const Kernel32Calls after_first = recorded();
  if (check_equal(after_first.events_created.size(), 1, "the first open makes the event")) {
    const EventCall& event = after_first.events_created[0];
    check(!event.security && !event.named, "the event is unnamed, with default security");
    check_equal(event.manual_reset, TRUE, "the event is manual-reset");
    check_equal(event.initially_signalled, FALSE, "the event starts not signalled");
  }
  check(after_first.events_reset.empty(), "the first open has no event to reset");
  export_of<HandleExport>(module, "SetPortClose")(first);

  BSTR c_name = SysAllocString(L"ondaro-stand-in");
  const std::int32_t second = check_port_open<NameCExport>(module, "_SetPortOpen", c_name);
  const Kernel32Calls& after_second = recorded();
  check(after_second.events_created.empty(), "the second open makes no new event");
  const HANDLE event = after_first.events_set.empty() ? nullptr : after_first.events_set[0];
  check(after_second.events_reset.size() == 1 && after_second.events_reset[0] == event,
        "the second open resets the same event");
  check(after_second.requests.size() == 4 && after_second.requests[0].event == event &&
            after_second.requests[3].event == event,
        "the second open's requests name the event");
  export_of<HandleCExport>(module, "_SetPortClose")(second);
  SysFreeString(vb_name);
  SysFreeString(c_name);
}

void check_queries(HMODULE module, std::int32_t handle) {
  stand_in_behaviour().speed_reply = 1;
  check_equal(export_of<HandleExport>(module, "DefineUSB")(handle), 64, "DefineUSB, full speed");
  stand_in_behaviour().speed_reply = 0;
  check_equal(export_of<HandleCExport>(module, "_DefineUSB")(handle), 512,
              "_DefineUSB, high speed");

  char text[65];
  std::memset(text, 'x', sizeof text);
  check_equal(export_of<VersionCExport>(module, "_GetVersion")(handle, text), 1, "_GetVersion");
  check_equal(text, stand_in_version, "_GetVersion's text");
  check_equal(text[64], 0, "_GetVersion ends the 64 reply bytes with a zero byte");

  // The reply read as 16-bit text, through the real SysReAllocString.
  BSTR version = SysAllocString(L"old");
  check_equal(export_of<VersionExport>(module, "GetVersionSysteme")(handle, &version), 1,
              "GetVersionSysteme");
  check_equal(std::string(reinterpret_cast<const char*>(version), SysStringByteLen(version)),
              stand_in_version, "GetVersionSysteme's string");
  SysFreeString(version);
}

void check_pending_requests(HMODULE module, std::int32_t handle) {
  stand_in_behaviour().pending = true;
  stand_in_behaviour().speed_reply = 1;
  recorded() = {};
  check_equal(export_of<HandleExport>(module, "DefineUSB")(handle), 64,
              "DefineUSB with requests that come back pending");
  check_equal(recorded().completion_waits, 2, "both pending requests are waited for");
  stand_in_behaviour().pending = false;
}

}  // namespace

void test_missing_device(HMODULE module) {
  BSTR vb_name = SysAllocStringByteLen("ondaro-missing", 14);
  BSTR c_name = SysAllocString(L"ondaro-missing");
  check_equal(export_of<NameExport>(module, "SetPortOpen")(vb_name), 0, "SetPortOpen");
  check_equal(export_of<NameCExport>(module, "_SetPortOpen")(c_name), 0, "_SetPortOpen");
  check_equal(export_of<BootExport>(module, "SendBOOT")(vb_name, vb_name), 1, "SendBOOT");
  check_equal(export_of<BootCExport>(module, "_SendBOOT")(c_name, c_name), 254, "_SendBOOT");
  check_equal(export_of<HandleExport>(module, "SetPortClose")(0), 1, "SetPortClose");
  check_equal(export_of<HandleCExport>(module, "_SetPortClose")(0), 1, "_SetPortClose");
  SysFreeString(vb_name);
  SysFreeString(c_name);
}

void test_stand_in_device(HMODULE module) {
  check_events_of_two_opens(module);

  BSTR name = SysAllocStringByteLen(stand_in_name, sizeof stand_in_name - 1);
  const std::int32_t handle = export_of<NameExport>(module, "SetPortOpen")(name);
  SysFreeString(name);
  check_queries(module, handle);
  check_pending_requests(module, handle);
  recorded() = {};
  check_equal(export_of<HandleExport>(module, "SetPortClose")(handle), 1, "SetPortClose");
  check(recorded().closes.size() == 1 && recorded().closes[0] == stand_in_handle(),
        "SetPortClose closes the handle");
}

}  // namespace wine_tests

// Records what a DLL asks of kernel32 for devices and events, and answers for
// one stand-in device, which opens under the name `stand_in_name` and behaves
// as the EZ-USB driver with a full-speed instrument behind it. Every other call
// goes on to the real kernel32.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wine_tests {

inline constexpr char stand_in_name[] = "ondaro-stand-in";

// The control codes of the EZ-USB driver that a port open and the queries use.
inline constexpr DWORD pipe_information = 0x222000;
inline constexpr DWORD device_descriptor = 0x222004;
inline constexpr DWORD bulk_read = 0x22204E;
inline constexpr DWORD bulk_write = 0x222051;

struct OpenCall {
  std::string path;
  DWORD access;
  DWORD share_mode;
  bool security;
  DWORD disposition;
  DWORD flags;
  bool template_file;
};

struct RequestCall {
  HANDLE device;
  DWORD code;
  DWORD input_length;
  DWORD output_length;
  bool overlapped;
  HANDLE event;             // the overlapped record's event
  std::uint8_t first_byte;  // of what a bulk write sends
};

struct EventCall {
  bool security;
  BOOL manual_reset;
  BOOL initially_signalled;
  bool named;
};

struct Kernel32Calls {
  std::vector<OpenCall> opens;
  std::vector<HANDLE> closes;
  std::vector<RequestCall> requests;
  std::vector<EventCall> events_created;
  std::vector<HANDLE> events_reset;
  std::vector<HANDLE> events_set;
  int completion_waits = 0;  // GetOverlappedResult

  bool anything() const {
    return !opens.empty() || !closes.empty() || !requests.empty() || !events_created.empty() ||
           !events_reset.empty() || !events_set.empty() || completion_waits != 0;
  }
};

// What the recorder has seen since it was last cleared (assign {} to clear).
Kernel32Calls& recorded();

struct StandInBehaviour {
  std::uint8_t speed_reply = 1;  // 1: full speed, 64-byte packets
  // Requests with an overlapped record come back pending (completed already),
  // as they do through Wine's device layer.
  bool pending = false;
};
StandInBehaviour& stand_in_behaviour();

// The handle that opening the stand-in returns.
HANDLE stand_in_handle();

// The version text the stand-in answers with, zero-padded to 64 bytes.
inline constexpr char stand_in_version[] = "Stand-in 1.0";

// Sends the module's kernel32 calls for devices and events through the recorder.
void record_calls_of(HMODULE module);

}  // namespace wine_tests

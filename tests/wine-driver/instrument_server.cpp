#include "instrument_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <vector>

#include "driver_kinds.h"
#include "relay_protocol.h"

namespace instrument_server {
namespace {

constexpr const char* pipe_path = "\\\\.\\pipe\\" RELAY_PIPE_NAME;

struct Device {
  drivers::Driver* driver = nullptr;
  Connections connections;
  bool hold_next = false;
  std::uint32_t held = 0;
};

// Everything below is shared by the connection threads and the test's thread.
CRITICAL_SECTION lock;
std::array<Device, RELAY_DEVICE_COUNT> devices;

class Locked {
 public:
  Locked() { EnterCriticalSection(&lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() { LeaveCriticalSection(&lock); }
};

bool read_all(HANDLE pipe, void* bytes, std::size_t length) {
  auto* next = static_cast<char*>(bytes);
  while (length > 0) {
    DWORD done = 0;
    if (!ReadFile(pipe, next, static_cast<DWORD>(length), &done, nullptr) || done == 0)
      return false;
    next += done;
    length -= done;
  }
  return true;
}

bool write_all(HANDLE pipe, const void* bytes, std::size_t length) {
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    DWORD done = 0;
    if (!WriteFile(pipe, next, static_cast<DWORD>(length), &done, nullptr) || done == 0) {
      return false;
    }
    next += done;
    length -= done;
  }
  return true;
}

// Answers requests until the driver closes the connection.
void answer_requests(HANDLE pipe, std::uint32_t device) {
  for (;;) {
    relay_request request{};
    if (!read_all(pipe, &request, sizeof request)) return;
    std::vector<std::uint8_t> input(request.input_length);
    std::vector<std::uint8_t> output(request.output_length);
    if (!read_all(pipe, input.data(), input.size())) return;
    if (relay_output_is_sent(request.code) && !read_all(pipe, output.data(), output.size())) {
      return;
    }
    relay_answer answer{};
    {
      Locked locked;
      if (devices[device].hold_next) {
        devices[device].hold_next = false;
        ++devices[device].held;
        answer.held = 1;
      } else if (drivers::Driver* driver = devices[device].driver) {
        bool done = false;
        answer.count =
            drivers::answer_request(*driver, request.code, input.data(), request.input_length,
                                    output.data(), request.output_length, done);
        answer.done = done;
      }
    }
    if (relay_output_returns(request.code)) {
      answer.output_returned = std::min(answer.count, request.output_length);
    }
    if (!write_all(pipe, &answer, sizeof answer) ||
        !write_all(pipe, output.data(), answer.output_returned)) {
      return;
    }
  }
}

DWORD WINAPI serve_connection(void* instance);

// A new pipe instance, and the thread that waits for the driver to connect.
bool listen() {
  HANDLE pipe = CreateNamedPipeA(pipe_path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  HANDLE thread = CreateThread(nullptr, 0, serve_connection, pipe, 0, nullptr);
  if (thread == nullptr) {
    CloseHandle(pipe);
    return false;
  }
  CloseHandle(thread);
  return true;
}

DWORD WINAPI serve_connection(void* instance) {
  HANDLE pipe = instance;
  relay_open open{};
  const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  if (connected && read_all(pipe, &open, sizeof open)) {
    listen();  // before the answer: the driver's next open must find an instance
    relay_opened opened{};
    {
      Locked locked;
      opened.plugged = open.device < devices.size() && devices[open.device].driver != nullptr;
      if (opened.plugged) ++devices[open.device].connections.opened;
    }
    if (write_all(pipe, &opened, sizeof opened)) {
      if (opened.plugged) {
        answer_requests(pipe, open.device);
      } else {
        char nothing;
        read_all(pipe, &nothing, 1);  // until the driver has read the answer and closed
      }
    }
    if (opened.plugged) {
      Locked locked;
      ++devices[open.device].connections.closed;
    }
  }
  CloseHandle(pipe);
  return 0;
}

}  // namespace

bool start() {
  InitializeCriticalSection(&lock);
  // The instruments' capture files are binary.
  _fmode = _O_BINARY;
  return listen();
}

bool plug(std::uint32_t device, std::string_view name) {
  if (device >= devices.size()) return false;
  Locked locked;
  // A kept driver only: one that a handle would own goes with this call.
  const drivers::OpenedDriver opened = drivers::open_device(name);
  if (opened.driver == nullptr || opened.owned) return false;
  devices[device].driver = opened.driver;
  return true;
}

void unplug(std::uint32_t device) {
  Locked locked;
  devices.at(device).driver = nullptr;
}

void hold_next_request(std::uint32_t device) {
  Locked locked;
  devices.at(device).hold_next = true;
}

std::uint32_t held_requests(std::uint32_t device) {
  Locked locked;
  return devices.at(device).held;
}

Connections connections(std::uint32_t device) {
  Locked locked;
  return devices.at(device).connections;
}

bool wait_until_closed(std::uint32_t device, std::uint32_t timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    const Connections now = connections(device);
    if (now.closed == now.opened) return true;
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(1);
  }
}

}  // namespace instrument_server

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

// A server thread and its pipe instance, which stays open until the thread has
// ended, so that stop() can disconnect a connection that the driver keeps.
struct Thread {
  HANDLE thread;
  HANDLE pipe;
};

// Everything below is shared by the connection threads and the test's thread.
CRITICAL_SECTION lock;
std::array<Device, RELAY_DEVICE_COUNT> devices;
bool stopping = false;
std::vector<Thread> threads;  // not yet joined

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

void close_thread(const Thread& ended) {
  CloseHandle(ended.thread);
  CloseHandle(ended.pipe);
}

// Under the lock: lets go of the threads that have ended.
void join_ended_threads() {
  std::erase_if(threads, [](const Thread& thread) {
    if (WaitForSingleObject(thread.thread, 0) != WAIT_OBJECT_0) return false;
    close_thread(thread);
    return true;
  });
}

// A new pipe instance, and the thread that waits for the driver to connect;
// none once the server stops.
bool listen() {
  Locked locked;
  if (stopping) return false;
  HANDLE pipe = CreateNamedPipeA(pipe_path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  HANDLE thread = CreateThread(nullptr, 0, serve_connection, pipe, 0, nullptr);
  if (thread == nullptr) {
    CloseHandle(pipe);
    return false;
  }
  join_ended_threads();
  threads.push_back({thread, pipe});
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
  DisconnectNamedPipe(pipe);  // a driver still reading fails at once
  return 0;
}

// Waits until every thread of `ending` has ended, or `deadline` (a tick count).
bool join_all(const std::vector<Thread>& ending, DWORD deadline) {
  for (const Thread& thread : ending) {
    const auto left = static_cast<std::int32_t>(deadline - GetTickCount());
    if (WaitForSingleObject(thread.thread, static_cast<DWORD>(std::max(left, 0))) !=
        WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool start() {
  InitializeCriticalSection(&lock);
  // The instruments' capture files are binary.
  _fmode = _O_BINARY;
  return listen();
}

bool stop(std::uint32_t timeout_ms) {
  std::vector<Thread> ending;
  {
    Locked locked;
    stopping = true;
    ending.swap(threads);
  }
  // The thread that listens takes this connection, reads no open and ends.
  HANDLE wake =
      CreateFileA(pipe_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
  const bool closed = join_all(ending, GetTickCount() + timeout_ms);
  if (!closed) {
    // The connections left: their next read fails and their threads end.
    for (const Thread& thread : ending) DisconnectNamedPipe(thread.pipe);
    if (!join_all(ending, GetTickCount() + 1000)) return false;
  }
  for (const Thread& thread : ending) close_thread(thread);
  return closed;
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

// The test program's end of the relay driver: a named-pipe server, run by
// threads of this process, that answers every request on the driver's device
// objects with the simulated instrument plugged into that device.
#pragma once

#include <cstdint>
#include <string_view>

namespace instrument_server {

// Starts listening for the driver; false when the pipe cannot be made.
bool start();

// Stops serving before the process exits, so that no server thread runs on
// while static objects are destroyed: takes no new connection, waits up to
// `timeout_ms` for the driver to close every connection (Wine passes a close
// on some time after CloseHandle returns), then disconnects those left and
// ends every thread. False when a connection had to be disconnected, or a
// thread did not end.
bool stop(std::uint32_t timeout_ms);

// Plugs the simulated instrument that `name` opens ("sim,KEY=VALUE...", see
// drivers::open_device) into `device`, in place of the one before. False, and
// nothing plugged, for a name that opens no instrument.
bool plug(std::uint32_t device, std::string_view name);

// Leaves `device` without an instrument: the driver then refuses to open it.
void unplug(std::uint32_t device);

// The next request on `device` reaches no instrument: the driver leaves it
// pending until the caller cancels it.
void hold_next_request(std::uint32_t device);

// How many requests on `device` have been held so far.
std::uint32_t held_requests(std::uint32_t device);

// The handles of `device` that the driver opened, and how many of them it has
// closed again. Wine passes an open or a close on to the driver some time after
// CreateFileA or CloseHandle returns; the next request on the handle comes after.
struct Connections {
  std::uint32_t opened = 0;
  std::uint32_t closed = 0;
};
Connections connections(std::uint32_t device);

// Waits until every handle opened on `device` is closed; false after
// `timeout_ms` milliseconds without.
bool wait_until_closed(std::uint32_t device, std::uint32_t timeout_ms);

}  // namespace instrument_server

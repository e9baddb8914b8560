// The process-wide link state that every transfer shares. Zero at load, and
// guarded by the link lock: every export but the firmware download holds it
// for the whole of its call, so calls never overlap, whichever thread and
// whichever instrument they come from.
#pragma once

#include <array>
#include <cstdint>

#include "ezusb.h"
#include "platform.h"

namespace device_link {

using Handle = platform::Handle;
using ProcessLock = platform::ProcessLock;

extern std::array<std::uint8_t, ezusb::interface_information_size> usbII;
extern std::array<std::uint8_t, ezusb::device_descriptor_size> usbDD;
extern std::uint32_t btc;          // BULK_TRANSFER_CONTROL: the pipe index
extern std::uint32_t ldatalenUSB;  // bytes asked for; after a transfer, bytes moved
extern std::int32_t LNG_BUFFER;    // bulk packet size: 0 until a bus-speed query succeeds
extern platform::EventHandle hEventObject;
extern platform::Overlapped ovUSB;

// `call()` with one of the process's locks held. The unlock is a plain call,
// not a destructor: a cleanup on the way out would bring the C++ exception
// runtime into the Windows DLLs, which use nothing of it.
template <typename Call>
std::int32_t holding(ProcessLock which, Call call) {
  platform::lock(which);
  const std::int32_t result = call();
  platform::unlock(which);
  return result;
}

// The 32-bit slot of the exports carries the handle as a signed integer.
inline Handle handle_from_slot(std::int32_t slot) { return static_cast<Handle>(slot); }
inline std::int32_t slot_from_handle(Handle handle) { return static_cast<std::int32_t>(handle); }

// An export that takes only a handle: `routine` on it, under the link lock.
template <auto routine>
std::int32_t with_link_locked(std::int32_t slot) {
  return holding(ProcessLock::link, [slot] { return routine(handle_from_slot(slot)); });
}

}  // namespace device_link

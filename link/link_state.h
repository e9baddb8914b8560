// The process-wide link state that every transfer shares. Zero at load,
// unguarded: one calling thread and one instrument at a time.
#pragma once

#include <array>
#include <cstdint>

#include "ezusb.h"
#include "platform.h"

namespace device_link {

using Handle = platform::Handle;

extern std::array<std::uint8_t, ezusb::interface_information_size> usbII;
extern std::array<std::uint8_t, ezusb::device_descriptor_size> usbDD;
extern std::uint32_t btc;          // BULK_TRANSFER_CONTROL: the pipe index
extern std::uint32_t ldatalenUSB;  // bytes asked for; after a transfer, bytes moved
extern std::int32_t LNG_BUFFER;    // bulk packet size: 0 until a bus-speed query succeeds
extern platform::EventHandle hEventObject;
extern platform::Overlapped ovUSB;

// The 32-bit slot of the exports carries the handle as a signed integer.
inline Handle handle_from_slot(std::int32_t slot) { return static_cast<Handle>(slot); }
inline std::int32_t slot_from_handle(Handle handle) { return static_cast<std::int32_t>(handle); }

}  // namespace device_link

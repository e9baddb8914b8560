/*
 * Holds the single copy of the link state through which callers and driver requests exchange
 * lengths, counts and descriptors.
 */
#include "link_state.h"

namespace device_link {

std::array<std::uint8_t, ezusb::interface_information_size> usbII{};
std::array<std::uint8_t, ezusb::device_descriptor_size> usbDD{};
std::uint32_t btc = 0;
std::uint32_t ldatalenUSB = 0;
std::int32_t LNG_BUFFER = 0;
platform::EventHandle hEventObject = 0;
platform::Overlapped ovUSB{};

}  // namespace device_link

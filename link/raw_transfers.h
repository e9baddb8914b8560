// Raw transfers of a length-prefixed block: a 32-bit byte count, then the data.
#pragma once

#include <cstdint>

#include "link_state.h"

namespace device_link {

// One bulk request of the block's data; 1 when bytes moved. The count is left as it was.
std::int32_t SendUSBDataXGen(Handle handle, std::uint8_t* block, std::uint8_t pipe);
// The same request; the bytes moved are returned and written into the block's count.
std::uint32_t GetUSBDataXGen(Handle handle, std::uint8_t* block, std::uint8_t pipe);

}  // namespace device_link

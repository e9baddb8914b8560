/*
 * Runs bulk transfers on blocks that carry their own length: the leading count goes into the
 * shared ldatalenUSB, which BulkTransferGen takes as the request and leaves as the bytes moved.
 */
#include "raw_transfers.h"

#include <cstring>

#include "transfers.h"

namespace device_link {

std::int32_t SendUSBDataXGen(Handle handle, std::uint8_t* block, std::uint8_t pipe) {
  std::memcpy(&ldatalenUSB, block, sizeof ldatalenUSB);
  return BulkTransferGen(handle, block + sizeof ldatalenUSB, pipe);
}

std::uint32_t GetUSBDataXGen(Handle handle, std::uint8_t* block, std::uint8_t pipe) {
  std::memcpy(&ldatalenUSB, block, sizeof ldatalenUSB);
  BulkTransferGen(handle, block + sizeof ldatalenUSB, pipe);
  std::memcpy(block, &ldatalenUSB, sizeof ldatalenUSB);
  return ldatalenUSB;
}

}  // namespace device_link

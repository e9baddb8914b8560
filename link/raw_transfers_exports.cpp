// Exports of the raw transfers: a null buffer or block sends nothing and
// answers 0.
#include "ondaro.h"
#include "raw_transfers.h"
#include "transfers.h"

using namespace device_link;

namespace {

// The lock spans the whole transfer because the length and the count moved pass through the shared
// ldatalenUSB, which another call would overwrite. Only the pipe's low 8 bits count further down:
// 257 means pipe 1, and -1 becomes 255, which is refused.
std::int32_t send_pipe(std::int32_t slot, void* buffer, std::uint32_t length, std::int32_t pipe) {
  return holding(ProcessLock::link, [&] {
    if (buffer == nullptr) return 0;
    return SendPIPEGen(handle_from_slot(slot), buffer, length, static_cast<std::uint32_t>(pipe));
  });
}

std::int32_t get_pipe(std::int32_t slot, void* buffer, std::uint32_t length, std::int32_t pipe) {
  return holding(ProcessLock::link, [&] {
    if (buffer == nullptr) return 0;
    // The cast gives both returns of the lambda one type, as its deduced return type requires.
    return static_cast<std::int32_t>(
        GetPIPEGen(handle_from_slot(slot), buffer, length, static_cast<std::uint32_t>(pipe)));
  });
}

// The length comes from the block's first 4 bytes, so the caller's memory must hold that count
// plus 4.
std::int32_t send_block(std::int32_t slot, void* block, std::int32_t pipe) {
  return holding(ProcessLock::link, [&] {
    if (block == nullptr) return 0;
    return SendUSBDataXGen(handle_from_slot(slot), static_cast<std::uint8_t*>(block),
                           static_cast<std::uint8_t>(pipe));
  });
}

// The count is input and output: a block that asks for 64 bytes and receives 10 ends with 10 in
// front, so the caller must set it again before reusing the block.
std::int32_t get_block(std::int32_t slot, void* block, std::int32_t pipe) {
  return holding(ProcessLock::link, [&] {
    if (block == nullptr) return 0;
    return static_cast<std::int32_t>(GetUSBDataXGen(handle_from_slot(slot),
                                                    static_cast<std::uint8_t*>(block),
                                                    static_cast<std::uint8_t>(pipe)));
  });
}

}  // namespace

extern "C" {

// The two forms of an export share one helper and differ only in their declaration macro and
// leading underscore.
int32_t VB_DECL SendPipe(int32_t hHandle, void* buffer, uint32_t length, int32_t pipe) {
  return send_pipe(hHandle, buffer, length, pipe);
}

int32_t VC_DECL _SendPipe(int32_t hHandle, void* buffer, uint32_t length, int32_t pipe) {
  return send_pipe(hHandle, buffer, length, pipe);
}

int32_t VB_DECL GetPipe(int32_t hHandle, void* buffer, uint32_t length, int32_t pipe) {
  return get_pipe(hHandle, buffer, length, pipe);
}

int32_t VC_DECL _GetPipe(int32_t hHandle, void* buffer, uint32_t length, int32_t pipe) {
  return get_pipe(hHandle, buffer, length, pipe);
}

int32_t VB_DECL SendUSBDataX(int32_t hHandle, void* block, int32_t pipe) {
  return send_block(hHandle, block, pipe);
}

int32_t VC_DECL _SendUSBDataX(int32_t hHandle, void* block, int32_t pipe) {
  return send_block(hHandle, block, pipe);
}

int32_t VB_DECL GetUSBDataX(int32_t hHandle, void* block, int32_t pipe) {
  return get_block(hHandle, block, pipe);
}

int32_t VC_DECL _GetUSBDataX(int32_t hHandle, void* block, int32_t pipe) {
  return get_block(hHandle, block, pipe);
}

}  // extern "C"

// Bulk transfers on the instrument's pipes (protocol.h says what each carries)
// and the millisecond wait.
#pragma once

#include <cstdint>

#include "link_state.h"
#include "protocol.h"

namespace device_link {

// One bulk request of ldatalenUSB bytes on `pipe`, read or write as the pipe
// table says; 1 when bytes moved. A pipe that the table does not list is not
// sent to the driver: nothing moves and ldatalenUSB becomes 0.
std::int32_t BulkTransferGen(Handle handle, void* buffer, std::uint8_t pipe);

// SendPIPEGen writes `length` bytes on an OUT pipe and answers 1 or 0;
// GetPIPEGen reads up to `length` bytes from an IN pipe and answers the bytes
// moved (only the low 8 bits of `pipe` count). On a pipe of the other
// direction nothing moves: no request, ldatalenUSB 0, the failure result.
std::int32_t SendPIPEGen(Handle handle, void* buffer, std::uint32_t length, std::uint32_t pipe);
std::uint32_t GetPIPEGen(Handle handle, void* buffer, std::uint32_t length, std::uint32_t pipe);

// Busy-waits on the platform's microsecond count until at least `ms`
// milliseconds have passed (and at most a microsecond and a reading more);
// WaitTempo(0) reads the count once.
void WaitTempo(std::uint32_t ms);

// The millisecond tick counter: unsigned 32-bit, wrapping, counted from the
// microsecond count that WaitTempo reads.
std::uint32_t tick_count();

// Milliseconds since `start` on the tick counter, correct across its wrap.
std::uint32_t ticks_since(std::uint32_t start);

}  // namespace device_link

// Starting the samples already in the instrument again, and stopping them: the
// same in both libraries. The full start command is also how the full
// generator's upload ends.
#pragma once

#include <cstdint>
#include <span>

#include "link_state.h"
#include "ondaro.h"
#include "protocol.h"

namespace device_link {

// Byte 0 is start_code(loop) (3 repeats for loop 1, 2 plays once for any other),
// byte 1 the time base, bytes 2 and 3 the low 16 bits of the reload value, and
// the rest zero.
void build_full_start_command(std::span<std::uint8_t, full_start_command_size> packet,
                              std::uint8_t loop, std::uint8_t time_base, std::int32_t reload);

// The full start command with the record's time base and reload, as they stand.
void start_again(Handle handle, std::uint8_t loop, const DATA_GENERATEUR& record);

// The stop command: 1 sent, 0 not.
std::int32_t stop_generator(Handle handle);

}  // namespace device_link

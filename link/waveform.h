// The full start command that LanceRapide sends and the full generator's upload
// ends with.
#pragma once

#include <cstdint>
#include <span>

namespace device_link {

inline constexpr std::uint32_t full_start_command_size = 64;

// Byte 0 is 2 + loop (so 2 plays once, 3 repeats), byte 1 the time base, bytes
// 2 and 3 the low 16 bits of the reload value, and the rest zero.
void build_full_start_command(std::span<std::uint8_t, full_start_command_size> packet,
                              std::uint8_t loop, std::uint8_t time_base, std::int32_t reload);

}  // namespace device_link

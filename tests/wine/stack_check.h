// Calls a function with 32-bit arguments pushed last to first, the way a
// caller of either flavour does, and measures the stack pointer across it.
#pragma once

#include <cstdint>

namespace wine_tests {

struct CheckedCall {
  std::int32_t result;
  // How far the stack pointer moved: 0 when the callee kept the convention.
  std::int32_t stack_moved;
};

// `caller_removes`: C convention (the caller takes the arguments off again);
// otherwise standard call (the callee does).
CheckedCall call_checking_stack(const void* function, const std::int32_t* arguments,
                                std::int32_t count, bool caller_removes);

}  // namespace wine_tests

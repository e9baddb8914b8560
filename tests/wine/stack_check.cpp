#include "stack_check.h"

// int32_t push_and_call(const void* function, const int32_t* arguments, int32_t count,
//                       int32_t caller_removes, int32_t* stack_moved), C convention.
// The stack pointer is kept in edi, which the callee must preserve, and
// restored from it at the end whatever the callee did.
asm(R"(
    .text
    .globl _push_and_call
_push_and_call:
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %esi
    push %edi
    mov %esp, %edi
    mov 12(%ebp), %esi
    mov 16(%ebp), %ecx
1:  test %ecx, %ecx
    jz 2f
    push -4(%esi,%ecx,4)
    dec %ecx
    jmp 1b
2:  call *8(%ebp)
    cmpl $0, 20(%ebp)
    je 3f
    mov 16(%ebp), %ecx
    lea (%esp,%ecx,4), %esp
3:  mov %esp, %ecx
    sub %edi, %ecx
    mov 24(%ebp), %edx
    mov %ecx, (%edx)
    mov %edi, %esp
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret
)");

extern "C" std::int32_t push_and_call(const void* function, const std::int32_t* arguments,
                                      std::int32_t count, std::int32_t caller_removes,
                                      std::int32_t* stack_moved);

namespace wine_tests {

CheckedCall call_checking_stack(const void* function, const std::int32_t* arguments,
                                std::int32_t count, bool caller_removes) {
  CheckedCall call{};
  call.result =
      push_and_call(function, arguments, count, caller_removes ? 1 : 0, &call.stack_moved);
  return call;
}

}  // namespace wine_tests

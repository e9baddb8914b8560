// Automation strings are oleaut32's, so the caller frees what it is handed
// with SysFreeString as usual.
#include <windows.h>

#include <oleauto.h>

#include "platform.h"

namespace platform {

std::uint32_t string_byte_length(BSTR text) { return SysStringByteLen(text); }

void replace_string(BSTR* target, const OLECHAR* text) { SysReAllocString(target, text); }

}  // namespace platform

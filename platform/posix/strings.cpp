// Automation strings are the ones that include/ondaro.h makes and frees, so a
// string handed back to the caller is freed with the caller's own helper.
#include "platform.h"

namespace platform {

std::uint32_t string_byte_length(BSTR text) { return ondaro_bstr_byte_length(text); }

void replace_string(BSTR* target, const OLECHAR* text) {
  BSTR replacement = ondaro_bstr_from_utf16(text);
  if (replacement == nullptr) return;  // out of memory: the caller's string stays
  ondaro_bstr_free(*target);
  *target = replacement;
}

}  // namespace platform

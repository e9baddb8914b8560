// The two rules by which a caller's Automation string becomes narrow text.
#pragma once

#include <cstddef>
#include <span>

#include "platform.h"

namespace device_link {

// Visual Basic flavour: the string's bytes, one per character.
// C flavour: the low byte of each 16-bit character (an odd last byte is dropped).
// Both write the text and a NUL into `buffer`; a text that does not fit (with
// its NUL) is refused: false, and the buffer holds an empty text.
bool narrow_vb_string(BSTR text, std::span<char> buffer);
bool narrow_c_string(BSTR text, std::span<char> buffer);

}  // namespace device_link

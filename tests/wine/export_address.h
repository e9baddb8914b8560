// An export of a loaded DLL, as a pointer to a function of the type it is
// called with.
#pragma once

#include <windows.h>

namespace wine_tests {

template <class Function>
Function export_of(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace wine_tests

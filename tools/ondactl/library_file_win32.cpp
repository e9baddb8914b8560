/*
 * Wraps the Windows loader's calls, giving a failed load as its error number.
 */
#include <windows.h>

#include "library_file.h"

namespace ondactl {

LoadedLibrary load_library(const char* file) {
  HMODULE library = LoadLibraryA(file);
  if (library == nullptr) return {nullptr, "error " + std::to_string(GetLastError())};
  return {library, {}};
}

void* find_export(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string loaded_from(void* library, const char* file) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), path, sizeof path);
  // A length equal to the buffer's size means the path was cut, so the name given is returned
  // instead.
  return length > 0 && length < sizeof path ? std::string(path, length) : file;
}

}  // namespace ondactl

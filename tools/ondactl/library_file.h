// A shared library loaded at run time, as an application loads it: dlopen on
// POSIX systems (library_file_posix.cpp), LoadLibrary on Windows
// (library_file_win32.cpp). A loaded library stays loaded.
#pragma once

#include <string>

namespace ondactl {

struct LoadedLibrary {
  void* handle = nullptr;  // null when it did not load
  std::string problem;     // then, why
};
LoadedLibrary load_library(const char* file);

// The address of an export, or null.
void* find_export(void* library, const char* name);

// The file that the library was loaded from; `file` when that cannot be told.
std::string loaded_from(void* library, const char* file);

}  // namespace ondactl

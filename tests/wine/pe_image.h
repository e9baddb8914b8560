// Reading the headers of a loaded DLL: its export directory, the DLLs it
// imports from, its entry point; and redirecting its imports.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

namespace wine_tests {

struct NamedExport {
  std::string name;
  unsigned ordinal;  // biased by the directory's base, as GetProcAddress takes it
};

struct ExportDirectory {
  unsigned base = 0;
  unsigned function_count = 0;     // every exported address, named or not
  std::vector<NamedExport> names;  // in the order of the name table
};

ExportDirectory read_exports(HMODULE module);

std::vector<std::string> imported_dll_names(HMODULE module);

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
EntryPoint entry_point(HMODULE module);

struct ImportReplacement {
  const char* name;  // of a function imported by name
  void (*function)();
};

// Points the module's import slots for these functions of `dll` at the
// replacements, so that its later calls reach them instead.
void replace_imports(HMODULE module, const char* dll,
                     std::span<const ImportReplacement> replacements);

}  // namespace wine_tests

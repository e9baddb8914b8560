// The DLL under test, and typed access to its exports.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <string>

namespace wine_tests {

struct Library {
  const char* file_name;
  std::string path;
  WORD version_major;
  WORD version_minor;
  const char* description;
};

// Pointer types of the exports: Visual Basic flavour (standard call) and C
// flavour, by arguments.
using NameExport = std::int32_t(WINAPI*)(BSTR);
using NameCExport = std::int32_t(__cdecl*)(BSTR);
using BootExport = std::int32_t(WINAPI*)(BSTR, BSTR);
using BootCExport = std::int32_t(__cdecl*)(BSTR, BSTR);
using HandleExport = std::int32_t(WINAPI*)(std::int32_t);
using HandleCExport = std::int32_t(__cdecl*)(std::int32_t);
using VersionExport = std::int32_t(WINAPI*)(std::int32_t, BSTR*);
using VersionCExport = std::int32_t(__cdecl*)(std::int32_t, char*);

template <class Function>
Function export_of(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Each group runs on a freshly loaded DLL whose device and event calls go
// through the recorder, in this order: none of the groups before the stand-in
// device opens anything.
void test_export_table(HMODULE module);
void test_system_imports(HMODULE module);
void test_calling_conventions(HMODULE module);
void test_string_rules(HMODULE module);
void test_missing_device(HMODULE module);
void test_stand_in_device(HMODULE module);

// These load and unload the DLL themselves.
void test_load_and_unload(const Library& library);
void test_version_resource(const Library& library);

}  // namespace wine_tests

// The DLL under test, typed access to its exports, and the fixtures that load it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "export_address.h"

namespace wine_tests {

struct Library {
  const char* file_name;
  WORD version_major;
  WORD version_minor;
  const char* description;
};

inline constexpr Library ondaro{"ondaro.dll", 1, 0, "Dll de Communication Generateur de Fonction"};
inline constexpr Library ondarino{"ondarino.dll", 1, 1,
                                  "Dll de Communication Generateur de Fonction Mini"};

inline void PrintTo(const Library* library, std::ostream* out) { *out << library->file_name; }

// Where the command line says `library` is (a Windows path).
const std::string& path_of(const Library& library);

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

// A test of each DLL in turn.
class DllTest : public ::testing::TestWithParam<const Library*> {
 protected:
  const Library& library() const { return *GetParam(); }
  const std::string& path() const { return path_of(library()); }
};

// A test of a DLL loaded afresh (its link state zero) whose device and event
// calls go through the recorder, cleared, with the stand-in device as it starts.
class RecordedDll : public DllTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  HMODULE module_ = nullptr;
};

#define WINE_TESTS_FOR_BOTH_DLLS(suite)                                                         \
  INSTANTIATE_TEST_SUITE_P(Both, suite, ::testing::Values(&ondaro, &ondarino),                  \
                           [](const auto& param_info) {                                         \
                             return std::string(param_info.index == 0 ? "ondaro" : "ondarino"); \
                           })

}  // namespace wine_tests

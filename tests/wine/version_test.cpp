// The version resource: file version, description, copyright and licence.
#include <cstdio>
#include <string>
#include <vector>

#include "library.h"

namespace wine_tests {
namespace {

// Reads the resource from the file at `path()`, so the test does not load the DLL itself.
class VersionResource : public DllTest {};

TEST_P(VersionResource, GivesTheFileVersionDescriptionAndLicence) {
  const DWORD size = GetFileVersionInfoSizeA(path().c_str(), nullptr);
  ASSERT_GT(size, 0u) << "has a version resource";
  std::vector<BYTE> data(size);
  ASSERT_NE(GetFileVersionInfoA(path().c_str(), 0, size, data.data()), FALSE)
      << "version resource reads";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  const bool has_fixed =
      VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) &&
      length >= sizeof *fixed;
  EXPECT_TRUE(has_fixed) << "fixed file information";
  if (has_fixed) {
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE) << "fixed file information signature";
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), library().version_major) << "file version, major";
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), library().version_minor) << "file version, minor";
    EXPECT_EQ(fixed->dwFileVersionLS, 0u) << "file version, third and fourth numbers";
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL)) << "file type";
  }

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length) &&
              length >= 2 * sizeof(WORD))
      << "translation table";
  char block[64];
  std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation[0],
                translation[1]);
  const auto text = [&](const char* key) -> std::string {
    char* value = nullptr;
    UINT characters = 0;
    if (!VerQueryValueA(data.data(), (std::string(block) + key).c_str(),
                        reinterpret_cast<void**>(&value), &characters) ||
        value == nullptr) {
      return "(none)";
    }
    return value;
  };
  EXPECT_EQ(text("FileDescription"), library().description);
  EXPECT_EQ(text("FileVersion"), std::to_string(library().version_major) + "." +
                                     std::to_string(library().version_minor));
  EXPECT_EQ(text("OriginalFilename"), library().file_name);
  // Who holds the copyright and under which licence, as Explorer's details show.
  EXPECT_EQ(text("CompanyName"), "the ondaro developers");
  const std::string copyright = text("LegalCopyright");
  EXPECT_EQ(copyright.rfind("Copyright (c) ", 0), 0u) << copyright;
  EXPECT_NE(copyright.find("the ondaro developers; licence: MIT"), std::string::npos) << copyright;
}

WINE_TESTS_FOR_BOTH_DLLS(VersionResource);

}  // namespace
}  // namespace wine_tests

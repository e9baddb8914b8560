// The version resource: file version and description.
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "library.h"

namespace wine_tests {

void test_version_resource(const Library& library) {
  const DWORD size = GetFileVersionInfoSizeA(library.path.c_str(), nullptr);
  if (!check(size > 0, "has a version resource")) return;
  std::vector<BYTE> data(size);
  if (!check(GetFileVersionInfoA(library.path.c_str(), 0, size, data.data()) != FALSE,
             "version resource reads")) {
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (check(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) &&
                length >= sizeof *fixed,
            "fixed file information")) {
    check_equal(fixed->dwSignature, VS_FFI_SIGNATURE, "fixed file information signature");
    check_equal(HIWORD(fixed->dwFileVersionMS), library.version_major, "file version, major");
    check_equal(LOWORD(fixed->dwFileVersionMS), library.version_minor, "file version, minor");
    check_equal(fixed->dwFileVersionLS, 0, "file version, third and fourth numbers");
    check_equal(fixed->dwFileType, VFT_DLL, "file type");
  }

  WORD* translation = nullptr;
  if (!check(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                            reinterpret_cast<void**>(&translation), &length) &&
                 length >= 2 * sizeof(WORD),
             "translation table")) {
    return;
  }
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
  check_equal(text("FileDescription"), library.description, "FileDescription");
  check_equal(text("FileVersion"),
              std::to_string(library.version_major) + "." + std::to_string(library.version_minor),
              "FileVersion");
  check_equal(text("OriginalFilename"), library.file_name, "OriginalFilename");
}

}  // namespace wine_tests

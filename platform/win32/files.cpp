// A UTF-8 file name opens by its wide-character form, which names any file;
// the 8-bit calls would read it in the ANSI code page.
#include <windows.h>

#include <string>

#include "platform.h"

namespace platform {

std::FILE* open_utf8_file(const char* path) {
  const int characters = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (characters <= 0) return nullptr;  // not UTF-8: no file has that name
  std::wstring wide(static_cast<std::size_t>(characters), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), characters) !=
      characters) {
    return nullptr;
  }
  return _wfopen(wide.c_str(), L"rb");
}

}  // namespace platform

#include "device_name.h"

#include <filesystem>
#include <new>

#include "errors.h"

namespace ondactl {

std::string with_capture(const std::string& device, const std::string& capture_path) {
  if (capture_path.empty()) return device;
  if (device.find(",capture=") != std::string::npos) {
    throw UsageError("device name '" + device + "' has a capture option already");
  }
  if (capture_path.find(',') != std::string::npos) {
    throw UsageError("capture path '" + capture_path +
                     "' holds a comma, which would end the device name's capture option");
  }
  std::error_code error;
  if (std::filesystem::exists(capture_path, error)) {
    throw UsageError("capture file '" + capture_path +
                     "' exists already; a capture is written only to a new file");
  }
  return device + ",capture=" + capture_path;
}

void check_fits(std::string_view what, std::string_view text, std::size_t limit,
                std::string_view export_name) {
  if (text.size() <= limit) return;
  throw UsageError(std::string(what) + " '" + std::string(text) + "' is " +
                   std::to_string(text.size()) + " bytes long; " + std::string(export_name) +
                   " takes at most " + std::to_string(limit));
}

#ifdef _WIN32
// The strings of oleaut32, as the DLLs take them.
Bstr::Bstr(std::string_view bytes)
    : text_(SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()))) {
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr::~Bstr() { SysFreeString(text_); }
#else
Bstr::Bstr(std::string_view bytes)
    : text_(ondaro_bstr_from_bytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr::~Bstr() { ondaro_bstr_free(text_); }
#endif

}  // namespace ondactl

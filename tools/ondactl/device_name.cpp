/*
 * Prepares and checks the strings that the library is called with. The capture option joins the
 * device name only once its path has passed the checks here, and capture_cut_short later parses
 * that same name to find the path again. Bstr owns one allocated string and frees it at the end of
 * its scope.
 */
#include "device_name.h"

#include <sys/stat.h>

#include <filesystem>
#include <new>

#include "capture.h"
#include "errors.h"
#include "interface/device_name.h"  // the drivers' grammar of names

namespace ondactl {

std::string with_capture(const std::string& device, const std::optional<std::string>& capture_path,
                         bool replacing) {
  if (!capture_path) return device;
  if (capture_path->empty()) throw UsageError("--capture takes the path of a new file");
  if (device.find(",capture=") != std::string::npos) {
    throw UsageError("device name '" + device + "' has a capture option already");
  }
  if (capture_path->find(',') != std::string::npos) {
    throw UsageError("capture path '" + *capture_path +
                     "' holds a comma, which would end the device name's capture option");
  }
  // symlink_status does not follow links, so a link standing at the path counts as existing even
  // when its target is gone, and `replacing` does not let it through: only a regular file is.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(*capture_path, error);
  if (std::filesystem::exists(status) && !(replacing && std::filesystem::is_regular_file(status))) {
    throw UsageError(drivers::capture_path_problem(*capture_path)
                         .value_or("capture file '" + *capture_path + "' exists already"));
  }
  return device + ",capture=" + *capture_path;
}

bool capture_cut_short(const std::string& device) {
  const auto name = drivers::split_device_name(device);
  if (!name.value || name.value->capture_path.empty()) return false;
  // A file made without the owner's write permission says nothing.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  // The missing owner write bit tells something only if the umask would have left it set. With
  // umask 0022 a file of mode 0444 answers true and one of 0644 false; with umask 0200 the answer
  // is false whatever the mode.
  return (mask & S_IWUSR) == 0 &&
         ::stat(std::string(name.value->capture_path).c_str(), &status) == 0 &&
         (status.st_mode & S_IWUSR) == 0;
}

void check_fits(std::string_view what, std::string_view text, std::size_t limit,
                std::string_view export_name) {
  // The limit is inclusive and counts bytes: 49 bytes pass a limit of 49, and a UTF-8 letter of
  // two bytes counts twice.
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

// Exports of the firmware download.
#include <span>

#include "firmware_download.h"
#include "ondaro.h"
#include "port.h"
#include "string_rules.h"

using namespace device_link;

namespace {

inline constexpr std::size_t boot_string_buffer_size = 50;

// The download touches no link state (its requests carry their own buffers and
// no overlapped record of the link's; the platform gives each one of its own),
// so it holds only the firmware image's lock: a load of
// a second or more does not hold up the calls on other instruments.
std::int32_t send_boot(BSTR name, BSTR path, const BootResults& results,
                       bool (*narrow)(BSTR, std::span<char>)) {
  return holding(ProcessLock::firmware, [&] {
    char narrow_name[boot_string_buffer_size];
    char narrow_path[boot_string_buffer_size];
    const bool name_fits = narrow(name, std::span(narrow_name));
    const bool path_fits = narrow(path, std::span(narrow_path));
    if (!name_fits || !path_fits) return results.device_not_reached;
    Handle handle = platform::invalid_handle;
    if (OpenDeviceGen(&handle, narrow_name) == 0) return results.device_not_reached;
    const FirmwareLoad load = DownloadFirmwareGen(handle, narrow_path);
    platform::close_handle(handle);
    return boot_result(load, results);
  });
}

}  // namespace

extern "C" {

int32_t VB_DECL SendBOOT(BSTR name, BSTR path) {
  return send_boot(name, path, visual_basic_boot_results, narrow_vb_string);
}

int32_t VC_DECL _SendBOOT(BSTR name, BSTR path) {
  return send_boot(name, path, c_boot_results, narrow_c_string);
}

}  // extern "C"

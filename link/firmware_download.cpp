// Firmware download from an Intel HEX file. The load sequence itself comes with
// the HEX reader; for now the export opens and closes the device.
#include "ondaro.h"
#include "port.h"
#include "string_rules.h"

using namespace device_link;

namespace {

inline constexpr std::size_t boot_string_buffer_size = 50;

enum class BootFlavour { visual_basic, c };

std::int32_t send_boot(BSTR name, BSTR path, BootFlavour flavour) {
  const std::int32_t not_opened = flavour == BootFlavour::visual_basic ? 1 : 254;
  char narrow_name[boot_string_buffer_size];
  char narrow_path[boot_string_buffer_size];
  const auto narrow = flavour == BootFlavour::visual_basic ? narrow_vb_string : narrow_c_string;
  const bool name_fits = narrow(name, std::span(narrow_name));
  const bool path_fits = narrow(path, std::span(narrow_path));
  if (!name_fits || !path_fits) return not_opened;
  Handle handle = platform::invalid_handle;
  if (OpenDeviceGen(&handle, narrow_name) == 0) return not_opened;
  platform::close_handle(handle);
  return 0;
}

}  // namespace

extern "C" {

int32_t VB_DECL SendBOOT(BSTR name, BSTR path) {
  return send_boot(name, path, BootFlavour::visual_basic);
}

int32_t VC_DECL _SendBOOT(BSTR name, BSTR path) { return send_boot(name, path, BootFlavour::c); }

}  // extern "C"

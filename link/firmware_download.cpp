#include "firmware_download.h"

#include <cstdio>
#include <cstring>

#include "driver_requests.h"
#include "ondaro.h"
#include "port.h"
#include "string_rules.h"
#include "transfers.h"

using namespace device_link;

namespace device_link {

std::array<std::uint8_t, LNG_SEGMENT_MAX> bufferBOOT{};
std::uint32_t AnchorLength = 0;
std::uint32_t AnchorOffset = 0;

namespace {

inline constexpr std::uint8_t firmware_load_request = 0xA0;
inline constexpr std::uint16_t cpu_control_register = 0xE600;
inline constexpr std::uint32_t settle_ms = 500;
inline constexpr std::uint32_t segment_pause_ms = 10;

}  // namespace

void ResetCpuGen(Handle handle, CpuReset reset) {
  const std::uint8_t held = reset == CpuReset::hold ? 1 : 0;
  request_vendor(handle, {firmware_load_request, cpu_control_register, 0, 1, 0, held});
}

void AnchorDownloadGen(Handle handle, std::uint8_t* buffer) {
  request_anchor_download(handle, static_cast<std::uint16_t>(AnchorOffset), buffer, AnchorLength);
}

FirmwareLoad DownloadFirmwareGen(Handle handle, const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return FirmwareLoad::file_not_opened;
  segHEX.pImage = imageHEX.data();
  const std::int32_t stored = LoadHexFileGen(file, &segHEX);
  std::fclose(file);
  // A file that the reader refused may hold half a program: the CPU keeps
  // running the one it has.
  if (stored < 0) return FirmwareLoad::file_refused;

  WaitTempo(settle_ms);
  ResetCpuGen(handle, CpuReset::hold);
  for (std::int32_t i = 0; i < segHEX.NbreSegments; ++i) {
    const SEGMENT_HEX& segment = segHEX.Segment[static_cast<std::size_t>(i)];
    if (segment.Address >= boot_ram_limit) continue;
    std::memcpy(bufferBOOT.data(), segment.pData, segment.Length);
    AnchorLength = segment.Length;
    AnchorOffset = segment.Address;
    AnchorDownloadGen(handle, bufferBOOT.data());
    WaitTempo(segment_pause_ms);
  }
  WaitTempo(settle_ms);
  ResetCpuGen(handle, CpuReset::release);
  return FirmwareLoad::loaded;
}

}  // namespace device_link

namespace {

inline constexpr std::size_t boot_string_buffer_size = 50;

// What each flavour answers for each way the call can end.
struct BootResults {
  std::int32_t device_not_opened;
  std::int32_t file_not_opened;
  std::int32_t file_refused;
  bool (*narrow)(BSTR, std::span<char>);
};
inline constexpr BootResults visual_basic_results{1, 2, 3, narrow_vb_string};
inline constexpr BootResults c_results{254, 253, 252, narrow_c_string};

std::int32_t send_boot(BSTR name, BSTR path, const BootResults& results) {
  char narrow_name[boot_string_buffer_size];
  char narrow_path[boot_string_buffer_size];
  const bool name_fits = results.narrow(name, std::span(narrow_name));
  const bool path_fits = results.narrow(path, std::span(narrow_path));
  if (!name_fits || !path_fits) return results.device_not_opened;
  Handle handle = platform::invalid_handle;
  if (OpenDeviceGen(&handle, narrow_name) == 0) return results.device_not_opened;
  const FirmwareLoad load = DownloadFirmwareGen(handle, narrow_path);
  platform::close_handle(handle);
  switch (load) {
    case FirmwareLoad::file_not_opened:
      return results.file_not_opened;
    case FirmwareLoad::file_refused:
      return results.file_refused;
    case FirmwareLoad::loaded:
      break;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t VB_DECL SendBOOT(BSTR name, BSTR path) {
  return send_boot(name, path, visual_basic_results);
}

int32_t VC_DECL _SendBOOT(BSTR name, BSTR path) { return send_boot(name, path, c_results); }

}  // extern "C"

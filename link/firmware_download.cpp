#include "firmware_download.h"

#include <cstdio>
#include <cstring>

#include "driver_requests.h"
#include "transfers.h"

namespace device_link {

std::array<std::uint8_t, LNG_SEGMENT_MAX> bufferBOOT{};
std::uint32_t AnchorLength = 0;
std::uint32_t AnchorOffset = 0;

namespace {

inline constexpr std::uint32_t settle_ms = 500;
inline constexpr std::uint32_t segment_pause_ms = 10;

}  // namespace

bool ResetCpuGen(Handle handle, CpuReset reset) {
  const std::uint8_t held = reset == CpuReset::hold ? 1 : 0;
  return request_vendor(handle, {protocol::facts.firmware_load_request,
                                 protocol::facts.cpu_control_register, 0, 1, 0, held});
}

bool AnchorDownloadGen(Handle handle, std::uint8_t* buffer) {
  return request_anchor_download(handle, static_cast<std::uint16_t>(AnchorOffset), buffer,
                                 AnchorLength);
}

FirmwareLoad DownloadFirmwareGen(Handle handle, const char* path) {
  return download_firmware(handle, std::fopen(path, "rb"));
}

FirmwareLoad download_firmware(Handle handle, std::FILE* file) {
  if (file == nullptr) return FirmwareLoad::file_not_opened;
  segHEX.pImage = imageHEX.data();
  const std::int32_t stored = LoadHexFileGen(file, &segHEX);
  std::fclose(file);
  // A file that the reader refused may hold half a program: the CPU keeps
  // running the one it has.
  if (stored < 0) return FirmwareLoad::file_refused;

  WaitTempo(settle_ms);
  bool reached = ResetCpuGen(handle, CpuReset::hold);
  for (std::int32_t i = 0; reached && i < segHEX.NbreSegments; ++i) {
    const SEGMENT_HEX& segment = segHEX.Segment[static_cast<std::size_t>(i)];
    if (segment.Address >= boot_ram_limit) continue;
    std::memcpy(bufferBOOT.data(), segment.pData, segment.Length);
    AnchorLength = segment.Length;
    AnchorOffset = segment.Address;
    reached = AnchorDownloadGen(handle, bufferBOOT.data());
    WaitTempo(segment_pause_ms);
  }
  WaitTempo(settle_ms);
  // Tried whatever failed before: a CPU left held runs no program at all.
  reached = ResetCpuGen(handle, CpuReset::release) && reached;
  return reached ? FirmwareLoad::loaded : FirmwareLoad::device_not_reached;
}

std::int32_t boot_result(FirmwareLoad load, const BootResults& results) {
  switch (load) {
    case FirmwareLoad::file_not_opened:
      return results.file_not_opened;
    case FirmwareLoad::file_refused:
      return results.file_refused;
    case FirmwareLoad::device_not_reached:
      return results.device_not_reached;
    case FirmwareLoad::loaded:
      break;
  }
  return 0;
}

}  // namespace device_link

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

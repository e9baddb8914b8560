// Loading a program into the instrument's micro-controller from an Intel HEX
// file: its CPU is held in reset while the segments are written to its RAM.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "hex_reader.h"
#include "link_state.h"
#include "protocol_facts.h"

namespace device_link {

// Segments that start at or above this address are not written.
inline constexpr auto boot_ram_limit = protocol::facts.boot_ram_limit;

// The data of the next anchor download: copied here from the image. These,
// like the image and its segment table, are the firmware lock's.
extern std::array<std::uint8_t, LNG_SEGMENT_MAX> bufferBOOT;
extern std::uint32_t AnchorLength;  // bytes that the next AnchorDownloadGen writes
extern std::uint32_t AnchorOffset;  // where it writes them; the low 16 bits are sent

enum class FirmwareLoad {
  loaded,
  file_not_opened,     // nothing was sent
  file_refused,        // the reader refused the file: nothing was sent
  device_not_reached,  // a request failed: no segment after it was sent; the release was
};

// Reads the file; when the read succeeds, holds the CPU, writes the segments
// below boot_ram_limit in table order and releases the CPU again. A hold or a
// segment write that fails ends the writing; the release is sent in any case.
FirmwareLoad DownloadFirmwareGen(Handle handle, const char* path);
// The same from a file opened already, which it closes; null: file_not_opened.
FirmwareLoad download_firmware(Handle handle, std::FILE* file);

// What each flavour of SendBOOT answers for each way a load ends.
struct BootResults {
  std::int32_t device_not_reached;
  std::int32_t file_not_opened;
  std::int32_t file_refused;
};
inline constexpr BootResults visual_basic_boot_results{1, 2, 3};
inline constexpr BootResults c_boot_results{254, 253, 252};

// The result of a load in `results`' terms: 0 when loaded.
std::int32_t boot_result(FirmwareLoad load, const BootResults& results);

// Both answer the request's own success flag.
enum class CpuReset { hold, release };
bool ResetCpuGen(Handle handle, CpuReset reset);

// Writes AnchorLength bytes of `buffer` to RAM address AnchorOffset.
bool AnchorDownloadGen(Handle handle, std::uint8_t* buffer);

}  // namespace device_link

/*
 * Gives the shared upload template the full generator's own parts: its limits, its ready handshake
 * and its start command, passed as the static members of FullUpload.
 */
#include "upload.h"

#include <span>

#include "full.h"
#include "port.h"
#include "transfers.h"
#include "waveform.h"
#include "waveform_upload.h"

namespace full_generator {
namespace {

using namespace device_link;

struct FullUpload {
  static constexpr UploadLimits limits{models::full};

  static bool chunk_acknowledged(Handle handle) {
    return TestBusy(handle, limits.ready_time_limit_ms) != 0;
  }

  static void start(Handle handle, std::uint8_t loop, const DATA_GENERATEUR& record,
                    ChunkBuffer& chunk) {
    send_upload_marker(handle);
    // Builds the command in the chunk buffer's first bytes, so samples still there are
    // overwritten.
    const auto command = std::span(chunk).first<full_start_command_size>();
    build_full_start_command(command, loop, record.BaseDeTemps, record.Reload);
    SendPIPEGen(handle, command.data(), full_start_command_size, EpCommande);
  }
};

}  // namespace

std::uint8_t TestBusy(Handle handle, std::int32_t ms) {
  const std::uint32_t start = platform::tick_count();
  for (;;) {
    const std::int32_t status = IsBusyGen(handle);
    // The status is asked at least once. With ms 500, a ready reply seen at 499 gives 1, one at
    // 500 gives 0. The 64-bit cast keeps the comparison signed.
    if (static_cast<std::int64_t>(ticks_since(start)) >= ms) return 0;
    if (status != 0) return 1;
  }
}

std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur) {
  return upload_and_start<FullUpload>(handle, Loop, Generateur);
}

}  // namespace full_generator

#include "upload.h"

#include "compact.h"
#include "transfers.h"
#include "waveform_upload.h"

namespace compact_generator {
namespace {

using namespace device_link;

struct CompactUpload {
  static constexpr UploadLimits limits{models::compact};

  // Only bytes 0 to 2 are set: bytes 3 and 4 go out as the last data chunk left
  // them, which is what the instrument has always been sent there.
  static void start(Handle handle, std::uint8_t loop, const DATA_GENERATEUR& record,
                    ChunkBuffer& chunk) {
    chunk[0] = start_code(loop);
    chunk[1] = static_cast<std::uint8_t>(record.Reload);
    chunk[2] = static_cast<std::uint8_t>(record.Reload >> 8);
    SendPIPEGen(handle, chunk, compact_start_command_size, EpCommande);
  }
};

}  // namespace

std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur) {
  return upload_and_start<CompactUpload>(handle, Loop, Generateur);
}

}  // namespace compact_generator

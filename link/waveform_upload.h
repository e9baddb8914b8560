// The road that both generators' uploads follow: clamp the caller's record,
// send the upload marker, send the samples in packet-sized chunks counting
// NbreData down, then start. Each model brings its facts (models/) and its own
// steps:
//
//   static constexpr UploadLimits limits;
//   static bool chunk_acknowledged(Handle handle);  // with the ready handshake only;
//                                                   // false ends the upload
//   static void start(Handle handle, std::uint8_t loop, const DATA_GENERATEUR& record,
//                     ChunkBuffer& chunk);          // chunk holds the last data chunk
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link_state.h"
#include "model.h"
#include "ondaro.h"
#include "protocol.h"
#include "transfers.h"

namespace device_link {

// Results of an upload routine (the exports answer 0 whatever it gives).
inline constexpr std::int32_t upload_started = 0;
inline constexpr std::int32_t nothing_to_upload = 2;
inline constexpr std::int32_t upload_interrupted = 0xFFFF;

// One buffer of the largest packet size serves every chunk and the start command.
inline constexpr std::size_t chunk_buffer_size = high_speed_packet_size;
using ChunkBuffer = std::uint8_t[chunk_buffer_size];

// A model's facts, as its upload reads them: NbreData and Reload are clamped
// from 0 to max_samples and max_reload, BaseDeTemps to max_time_base when the
// model has a time base, and each sample takes bytes_per_sample bytes of a
// data chunk, low byte first, as its sample_encoding gives it.
struct UploadLimits : models::Model {
  constexpr std::int32_t samples_per_chunk(std::int32_t packet_size) const {
    return packet_size / bytes_per_sample;
  }
};

// The samples as the instrument receives them; `out` has room for all of them.
// Both are template arguments so that the loop is built for the one encoding.
template <models::SampleEncoding encoding, std::int32_t bytes_per_sample>
void pack_samples(std::span<const std::int32_t> samples, std::uint8_t* out) {
  for (const std::int32_t sample : samples) {
    const std::uint32_t value = models::encode_sample(encoding, sample);
    for (std::int32_t byte = 0; byte < bytes_per_sample; ++byte) {
      *out++ = static_cast<std::uint8_t>(value >> (8 * byte));
    }
  }
}

// True when LNG_BUFFER holds a packet size, asking the instrument again first
// when it does not: with no packet size a chunk would carry no samples.
bool packet_size_known(Handle handle);

// The upload marker on EpCommande, then the protocol's wait before the next packet.
void send_upload_marker(Handle handle);

// upload_started; nothing_to_upload for a null record or no samples after the
// clamp (nothing sent); upload_interrupted when the driver did not take a
// whole chunk, a chunk was not acknowledged (with the ready handshake), or no
// packet size could be had (nothing more sent). NbreData keeps the samples not
// yet through, that chunk included.
template <typename Model>
std::int32_t upload_and_start(Handle handle, std::uint8_t loop, DATA_GENERATEUR* record) {
  if (record == nullptr) return nothing_to_upload;
  constexpr UploadLimits limits = Model::limits;
  record->Reload = std::clamp(record->Reload, 0, limits.max_reload);
  record->NbreData = std::clamp(record->NbreData, 0, limits.max_samples);
  if constexpr (limits.has_time_base) {
    record->BaseDeTemps =
        std::min(record->BaseDeTemps, static_cast<std::uint8_t>(limits.max_time_base));
  }
  if (record->NbreData == 0) return nothing_to_upload;
  if (!packet_size_known(handle)) return upload_interrupted;

  send_upload_marker(handle);
  ChunkBuffer chunk;
  const std::span<const std::int32_t> samples(record->BufferOut);
  std::size_t next = 0;
  while (record->NbreData > 0) {
    const std::int32_t count = std::min(record->NbreData, limits.samples_per_chunk(LNG_BUFFER));
    std::fill(std::begin(chunk), std::end(chunk), std::uint8_t{0});
    pack_samples<limits.sample_encoding, limits.bytes_per_sample>(
        samples.subspan(next, static_cast<std::size_t>(count)), chunk);
    next += static_cast<std::size_t>(count);
    const auto bytes = static_cast<std::uint32_t>(count * limits.bytes_per_sample);
    // Only the whole chunk counts as sent: a ready status afterwards says
    // nothing of a chunk that the driver did not take.
    if (SendPIPEGen(handle, chunk, bytes, EpGenerateur) == 0 || ldatalenUSB != bytes) {
      return upload_interrupted;
    }
    if constexpr (limits.has_ready_handshake) {
      if (!Model::chunk_acknowledged(handle)) return upload_interrupted;
    }
    record->NbreData -= count;
  }
  Model::start(handle, loop, *record, chunk);
  return upload_started;
}

}  // namespace device_link

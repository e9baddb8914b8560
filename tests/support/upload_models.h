// Both generators' uploads as the tests of real devices call them, and the
// waveforms they send: for the mocked bus and for the real kernel alike.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compact/upload.h"
#include "full/upload.h"
#include "ondaro.h"
#include "waveform_requests.h"

namespace upload_testing {

using Upload = std::int32_t (*)(device_link::Handle, std::uint8_t, DATA_GENERATEUR*);

struct Model {
  const char* name;
  Upload upload;
  std::size_t bytes_per_sample;
  bool handshake;  // status queries after each chunk, the marker again before the start
  std::size_t start_size;
};

inline const Model full{"Full", full_generator::LanceGenerateurGen, 2, true, 64};
inline const Model compact{"Compact", compact_generator::LanceGenerateurGen, 1, false, 5};

// `count` samples that the model sends as they are, each unlike its neighbours.
inline std::unique_ptr<DATA_GENERATEUR> waveform(const Model& model, std::int32_t count) {
  auto record = waveform_testing::make_record(count, 1, 777);
  const std::int32_t values = model.bytes_per_sample == 1 ? 0x100 : 0x10000;
  for (std::int32_t i = 0; i < count; ++i) record->BufferOut[i] = (i * 131 + 7) % values;
  return record;
}

// The first `count` samples of the record as the instrument gathers them, low byte first.
inline std::vector<std::uint8_t> stored_bytes(const Model& model, const DATA_GENERATEUR& record,
                                              std::int32_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::int32_t i = 0; i < count; ++i) {
    for (std::size_t byte = 0; byte < model.bytes_per_sample; ++byte) {
      bytes.push_back(static_cast<std::uint8_t>(record.BufferOut[i] >> (8 * byte)));
    }
  }
  return bytes;
}

}  // namespace upload_testing

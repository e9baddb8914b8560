// What distinguishes one instrument model from another: the limits its upload
// clamps the caller's record to, how a sample travels in a data chunk, whether
// it waits for the instrument after each chunk, the steps of its upload, and
// how its library is named.
//
// Each model's facts stand in its own header, one `.field = value,` a line, so
// that the build and the Python package can read them without a C++ compiler.
#pragma once

#include <cmath>
#include <cstdint>

namespace models {

// The value the instrument receives for one entry of BufferOut.
enum class SampleEncoding {
  low_16_bits,           // any entry: its low 16 bits, low byte first
  byte_saturated_above,  // above 255: 255; anything else its low 8 bits
};

// The steps of an upload that the facts do not say, named after the model that
// first took them; a model that uploads as an existing one names its steps.
enum class UploadSteps {
  full,     // each chunk acknowledged by the ready handshake; a second upload
            // marker, then the full start command
  compact,  // the five-byte compact start command after the last chunk
};

struct Model {
  const char* name;         // the name a program or ondactl selects the model by
  const char* library;      // the library's base name (libNAME.so, NAME.dll)
  const char* description;  // the library's file description
  int file_version_major;
  int file_version_minor;
  std::int32_t max_samples;       // NbreData is clamped to 0..max_samples
  std::int32_t max_reload;        // Reload is clamped to 0..max_reload
  bool has_time_base;             // whether BaseDeTemps is clamped and sent
  std::int32_t max_time_base;     // BaseDeTemps is clamped to at most this
  std::int32_t bytes_per_sample;  // in a data chunk
  SampleEncoding sample_encoding;
  bool has_ready_handshake;          // whether each chunk waits for the ready status
  std::int32_t ready_time_limit_ms;  // how long the instrument may take to report ready
  UploadSteps upload_steps;          // the folder of its upload: full/ or compact/
};

constexpr std::uint32_t encode_sample(SampleEncoding encoding, std::int32_t sample) {
  switch (encoding) {
    case SampleEncoding::low_16_bits:
      return static_cast<std::uint16_t>(sample);
    case SampleEncoding::byte_saturated_above:
      return static_cast<std::uint8_t>(sample > 255 ? 255 : sample);
  }
  return 0;
}

// A sample at unit scale, -1..1 the model's full scale, as the model's value:
// floor((sample + 1) * max_value / 2 + 0.5), so -1 is 0, 1 is max_value and
// halves round up; `sample` lies in -1..1.
inline std::uint32_t value_at_unit_scale(double sample, std::uint32_t max_value) {
  return static_cast<std::uint32_t>(std::floor((sample + 1) * max_value / 2 + 0.5));
}

// A signed DAC code, -32768..32767, at unit scale: (2 code + 1) / 65535, so the
// lowest code is -1 and the highest 1 in steps of equal size; the unit scale's
// rule then makes it a value. The Python package's `unit_of_dac_code` and
// `Model.value_of_dac_code` are the same rules.
inline constexpr std::int32_t lowest_dac_code = -32768;
inline constexpr std::int32_t highest_dac_code = 32767;
constexpr double unit_of_dac_code(std::int32_t code) { return (2.0 * code + 1) / 65535; }
inline std::uint32_t value_of_dac_code(std::int32_t code, std::uint32_t max_value) {
  return value_at_unit_scale(unit_of_dac_code(code), max_value);
}

}  // namespace models

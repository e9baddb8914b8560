#include "models.h"

namespace ondactl {
namespace {

std::uint32_t low_16_bits(std::int32_t sample) { return static_cast<std::uint16_t>(sample); }

std::uint32_t byte_clamped_above(std::int32_t sample) {
  return sample > 255 ? 255u : static_cast<std::uint8_t>(sample);
}

const Model full_model{.name = full_model_name,
                       .library = ONDACTL_FULL_LIBRARY,
                       .max_samples = 16000,
                       .sample_bits = 16,
                       .max_value = 65535,
                       .has_time_base = true,
                       .encode = low_16_bits,
                       .encoding_rule = "sent as their low 16 bits",
                       .default_amplitude = 32767,
                       .default_offset = 32768};

const Model compact_model{.name = compact_model_name,
                          .library = ONDACTL_COMPACT_LIBRARY,
                          .max_samples = 10240,
                          .sample_bits = 8,
                          .max_value = 255,
                          .has_time_base = false,
                          .encode = byte_clamped_above,
                          .encoding_rule = "above 255 are sent as 255, below 0 as their low 8 bits",
                          .default_amplitude = 127,
                          .default_offset = 128};

}  // namespace

const Model& model_named(std::string_view name) {
  return name == compact_model_name ? compact_model : full_model;
}

}  // namespace ondactl

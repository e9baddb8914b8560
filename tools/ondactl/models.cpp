#include "models.h"

namespace ondactl {
namespace {

std::uint32_t low_16_bits(std::int32_t sample) { return static_cast<std::uint16_t>(sample); }

std::uint32_t byte_clamped_above(std::int32_t sample) {
  return sample > 255 ? 255u : static_cast<std::uint8_t>(sample);
}

const Model full_model{full_model_name, ONDACTL_FULL_LIBRARY,       16000, 16, 65535, true,
                       low_16_bits,     "sent as their low 16 bits"};

const Model compact_model{compact_model_name,
                          ONDACTL_COMPACT_LIBRARY,
                          10240,
                          8,
                          255,
                          false,
                          byte_clamped_above,
                          "above 255 are sent as 255, below 0 as their low 8 bits"};

}  // namespace

const Model& model_named(std::string_view name) {
  return name == compact_model_name ? compact_model : full_model;
}

}  // namespace ondactl

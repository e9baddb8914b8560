#include "models.h"

namespace ondactl {
namespace {

template <models::SampleEncoding encoding>
std::uint32_t encode(std::int32_t sample) {
  return models::encode_sample(encoding, sample);
}

// What ondactl knows of a model beyond its facts: shapes span the whole range
// of a sample around its middle by default.
template <const models::Model& facts>
Model model_of(const char* library, const char* library_version) {
  const int sample_bits = facts.bytes_per_sample * 8;
  const std::uint32_t max_value = (std::uint32_t{1} << sample_bits) - 1;
  return {.name = facts.name,
          .library = library,
          .library_version = library_version,
          .max_samples = static_cast<std::size_t>(facts.max_samples),
          .sample_bits = sample_bits,
          .max_value = max_value,
          .has_time_base = facts.has_time_base,
          .max_reload = facts.max_reload,
          .max_time_base = facts.max_time_base,
          .encode = encode<facts.sample_encoding>,
          .default_amplitude = static_cast<double>(max_value / 2),
          .default_offset = static_cast<double>(max_value / 2 + 1)};
}

const Model full_model = model_of<models::full>(ONDACTL_FULL_LIBRARY, ONDACTL_FULL_LIBRARY_VERSION);

const Model compact_model =
    model_of<models::compact>(ONDACTL_COMPACT_LIBRARY, ONDACTL_COMPACT_LIBRARY_VERSION);

}  // namespace

const Model& model_named(std::string_view name) {
  return name == compact_model_name ? compact_model : full_model;
}

}  // namespace ondactl

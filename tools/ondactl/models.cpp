/*
 * Joins the facts of each model in models::all with the file and version of its library and with
 * default shape values, into one constant table. Encodings become function pointers on the way,
 * and a model without a library stops the build. Both lookups hand out views of that table, so
 * what they return stays valid for the whole run.
 */
#include "models.h"

#include <array>

#include "all_models.h"
#include "model_libraries.h"

namespace ondactl {
namespace {

// Fixing the encoding as a template argument leaves a plain function of the sample alone, which a
// function pointer can hold.
template <models::SampleEncoding encoding>
std::uint32_t encode(std::int32_t sample) {
  return models::encode_sample(encoding, sample);
}

// The function that encodes a sample as the model does.
constexpr std::uint32_t (*encoder_of(models::SampleEncoding encoding))(std::int32_t) {
  switch (encoding) {
    case models::SampleEncoding::low_16_bits:
      return encode<models::SampleEncoding::low_16_bits>;
    case models::SampleEncoding::byte_saturated_above:
      return encode<models::SampleEncoding::byte_saturated_above>;
  }
  return nullptr;
}

// Each model's library as the build made it: its SONAME and version.
struct LibraryFile {
  std::string_view model;
  const char* file;
  const char* version;
};
// #model turns the name into text, which library_file_of compares with the name in the facts.
#define ONDACTL_LIBRARY_FILE(model, file, version) LibraryFile{#model, file, version},
constexpr LibraryFile library_files[] = {ONDACTL_MODEL_LIBRARIES(ONDACTL_LIBRARY_FILE)};
#undef ONDACTL_LIBRARY_FILE

constexpr const LibraryFile& library_file_of(std::string_view model) {
  for (const LibraryFile& library : library_files) {
    if (library.model == model) return library;
  }
  throw "a model without a library";  // at compile time: the build names every model's library
}

// Shapes span the whole range of a sample around its middle by default.
constexpr Model model_of(const models::Model& facts) {
  // Two bytes make 16 bits and a max_value of 65535; the defaults are then amplitude 32767 and
  // offset 32768, which reach 1..65535. The shift needs fewer than 32 bits, so at most three bytes
  // a sample.
  const int sample_bits = facts.bytes_per_sample * 8;
  const std::uint32_t max_value = (std::uint32_t{1} << sample_bits) - 1;
  const LibraryFile& library = library_file_of(facts.name);
  return {.name = facts.name,
          .library = library.file,
          .library_version = library.version,
          .library_name = facts.library,
          .max_samples = static_cast<std::size_t>(facts.max_samples),
          .sample_bits = sample_bits,
          .max_value = max_value,
          .has_time_base = facts.has_time_base,
          .max_time_base = facts.max_time_base,
          .max_reload = facts.max_reload,
          .encode = encoder_of(facts.sample_encoding),
          .default_amplitude = static_cast<double>(max_value / 2),
          .default_offset = static_cast<double>(max_value / 2 + 1)};
}

constexpr auto models_shown = [] {
  std::array<Model, models::all.size()> shown{};
  for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = model_of(*models::all[i]);
  return shown;
}();

}  // namespace

std::span<const Model> all_models() { return models_shown; }

const Model& model_named(std::string_view name) {
  for (const Model& model : models_shown) {
    if (model.name == name) return model;
  }
  return models_shown.front();
}

}  // namespace ondactl

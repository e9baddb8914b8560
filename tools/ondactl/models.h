// The instrument models as ondactl shows them: the facts of models/ and what
// ondactl adds to them, for every model of models::all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model.h"

namespace ondactl {

struct Model {
  std::string_view name;
  const char* library;            // the file that is loaded: the library's SONAME
  const char* library_version;    // of the library that the tool was built with
  std::string_view library_name;  // its base name, as the facts give it
  std::size_t max_samples;        // the most samples one upload sends
  int sample_bits;                // width of a sample on the wire
  std::uint32_t max_value;        // the largest value the instrument receives for a sample
  bool has_time_base;             // whether the upload sends BaseDeTemps
  std::int32_t max_time_base;     // the start values the instrument takes: 0..max
  std::int32_t max_reload;
  std::uint32_t (*encode)(std::int32_t sample);  // the value the instrument receives
  double default_amplitude;                      // a shape over the whole range ...
  double default_offset;                         // ... around its middle
};

// Every model, in the order of models::all; the first is the default.
std::span<const Model> all_models();

// The model of that name, one of all_models(); the default for any other.
const Model& model_named(std::string_view name);

// The texts that `part` makes of each model, `separator` between them and
// `last_separator` before the last: "A, B or C".
template <typename Part>
std::string each_model(Part part, std::string_view separator = ", ",
                       std::string_view last_separator = " or ") {
  std::string text;
  const std::span<const Model> models = all_models();
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (i > 0) text += i + 1 == models.size() ? last_separator : separator;
    text += part(models[i]);
  }
  return text;
}

}  // namespace ondactl

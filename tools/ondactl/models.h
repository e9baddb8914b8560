// The two instrument models as ondactl shows them: the facts of models/ and
// what ondactl adds to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compact.h"
#include "full.h"

namespace ondactl {

struct Model {
  std::string_view name;
  const char* library;          // the file that is loaded: the library's SONAME
  const char* library_version;  // of the library that the tool was built with
  std::size_t max_samples;      // the most samples one upload sends
  int sample_bits;              // width of a sample on the wire
  std::uint32_t max_value;      // the largest value the instrument receives for a sample
  bool has_time_base;           // whether the upload sends BaseDeTemps
  std::int64_t max_reload;      // the start values the instrument takes: 0..max
  std::int64_t max_time_base;
  std::uint32_t (*encode)(std::int32_t sample);  // the value the instrument receives
  double default_amplitude;                      // a shape over the whole range ...
  double default_offset;                         // ... around its middle
};

inline constexpr std::string_view full_model_name = models::full.name;
inline constexpr std::string_view compact_model_name = models::compact.name;

// The model of that name: full_model_name or compact_model_name.
const Model& model_named(std::string_view name);

}  // namespace ondactl

// The one rule for values the instrument cannot take: refused, naming the value
// and the range, unless the caller asks to clip them (each becomes the nearer
// end of the range) or, for samples, to wrap them (each keeps its low bits).
// Found before anything is sent; the library's own clamps are never reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "models.h"

namespace ondactl {

enum class Outside { refuse, clip, wrap };

struct ValueRule {
  bool clip = false;
  bool wrap = false;

  // --clip, and --wrap for a command that sends samples.
  void add_to(CLI::App& command, bool with_samples);
  Outside outside() const { return clip ? Outside::clip : wrap ? Outside::wrap : Outside::refuse; }
};

// "--reload: 70000 is out of range 0..65535 of the full model".
std::string out_of_range_text(std::string_view name, std::int64_t value, std::int64_t max,
                              const Model& model);

// `value` when it lies in 0..max, else the nearer end with clip; otherwise
// UsageError: "--reload: 70000 is out of range 0..65535 of the full model; pass
// --clip to take the nearer end". A start value has no low bits to keep: wrap
// refuses it as well.
std::int64_t start_value(std::string_view option, std::int64_t value, std::int64_t max,
                         const Model& model, Outside outside);

// "samples: 2 outside 0..255, the first at [5]: 300 (the compact model would
// send it as 255)"; none when every sample lies in 0..model.max_value.
std::optional<std::string> samples_outside_text(const std::vector<std::int32_t>& samples,
                                                const Model& model);

// Samples outside 0..model.max_value clipped or wrapped in place; refused with
// UsageError: "samples: 2 outside 0..255, the first at [5]: 300 (the compact
// model would send it as 255); pass --clip or --wrap to say how to treat them".
// Returns how many were outside.
std::size_t samples_within(std::vector<std::int32_t>& samples, const Model& model, Outside outside);

// Samples at unit scale, -1..1 the model's full scale, as the model's values:
// floor((sample + 1) * max_value / 2 + 0.5), so -1 is 0, 1 is max_value and
// halves round up. One outside -1..1 is refused with UsageError ("samples: 1
// outside -1..1, the first at [3]: 1.5; pass --clip to take the nearer end")
// or clipped to -1..1; wrap is refused, a fraction having no low bits to keep.
// `treated` is set to how many were outside.
// "samples: 1 outside -1..1, the first at [3]: 1.5"; none when every sample
// lies in -1..1.
std::optional<std::string> unit_samples_outside_text(const std::vector<double>& samples);

std::vector<std::int32_t> values_from_unit(const std::vector<double>& samples, const Model& model,
                                           Outside outside, std::size_t& treated);

// Signed 16-bit codes, which models::value_of_dac_code maps onto the model's
// values: "samples: 1 outside -32768..32767, the first at [0]: 40000" names the
// first code beyond -32768..32767.
std::optional<std::string> dac_codes_outside_text(const std::vector<std::int64_t>& codes);

}  // namespace ondactl

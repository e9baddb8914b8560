#include "value_rule.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "errors.h"

namespace ondactl {

void ValueRule::add_to(CLI::App& command, bool with_samples) {
  auto* clip_flag = command.add_flag(
      "--clip", clip,
      with_samples ? "send a value outside the model's range as the nearer end of the range "
                     "instead of refusing it"
                   : "send a start value outside the model's range as the nearer end of the "
                     "range instead of refusing it");
  if (!with_samples) return;
  command
      .add_flag("--wrap", wrap,
                "send a sample outside the model's range as its low bits instead of refusing it")
      ->excludes(clip_flag);
}

std::int64_t start_value(std::string_view option, std::int64_t value, std::int64_t max,
                         const Model& model, Outside outside) {
  if (value >= 0 && value <= max) return value;
  if (outside == Outside::clip) return std::clamp<std::int64_t>(value, 0, max);
  throw UsageError(std::string(option) + ": " + std::to_string(value) + " is out of range 0.." +
                   std::to_string(max) + " of the " + std::string(model.name) +
                   " model; pass --clip to take the nearer end");
}

std::size_t samples_within(std::vector<std::int32_t>& samples, const Model& model,
                           Outside outside) {
  const auto top = static_cast<std::int64_t>(model.max_value);
  const auto is_outside = [top](std::int32_t sample) { return sample < 0 || sample > top; };
  const auto first = std::find_if(samples.begin(), samples.end(), is_outside);
  if (first == samples.end()) return 0;
  const auto count = static_cast<std::size_t>(std::count_if(first, samples.end(), is_outside));
  switch (outside) {
    case Outside::refuse:
      throw UsageError("samples: " + std::to_string(count) + " outside 0.." + std::to_string(top) +
                       ", the first at [" + std::to_string(first - samples.begin()) +
                       "]: " + std::to_string(*first) + " (the " + std::string(model.name) +
                       " model would send it as " + std::to_string(model.encode(*first)) +
                       "); pass --clip or --wrap to say how to treat them");
    case Outside::clip:
      for (std::int32_t& sample : samples)
        sample = static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, 0, top));
      break;
    case Outside::wrap:
      for (std::int32_t& sample : samples) sample = static_cast<std::int32_t>(sample & top);
      break;
  }
  return count;
}

std::vector<std::int32_t> values_from_unit(const std::vector<double>& samples, const Model& model,
                                           Outside outside, std::size_t& treated) {
  if (outside == Outside::wrap) {
    throw UsageError(
        "--wrap and --scale unit: a sample at unit scale has no low bits to keep; pass --clip "
        "to take the nearer end of -1..1");
  }
  const auto is_outside = [](double sample) { return !(sample >= -1 && sample <= 1); };
  const auto first = std::find_if(samples.begin(), samples.end(), is_outside);
  treated = static_cast<std::size_t>(std::count_if(first, samples.end(), is_outside));
  if (treated > 0 && outside == Outside::refuse) {
    std::ostringstream value;
    value << *first;
    throw UsageError("samples: " + std::to_string(treated) + " outside -1..1, the first at [" +
                     std::to_string(first - samples.begin()) + "]: " + value.str() +
                     "; pass --clip to take the nearer end");
  }
  std::vector<std::int32_t> values(samples.size());
  std::transform(samples.begin(), samples.end(), values.begin(), [&model](double sample) {
    return static_cast<std::int32_t>(
        models::value_at_unit_scale(std::clamp(sample, -1.0, 1.0), model.max_value));
  });
  return values;
}

}  // namespace ondactl

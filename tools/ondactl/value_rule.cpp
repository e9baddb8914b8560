/*
 * Applies the user's choice for values outside a model's range: refuse with a UsageError, clip to
 * the nearer end or, for integer samples, wrap to the low bits. add_to ties the choice to
 * command-line flags, and start_value, samples_within and values_from_unit carry it out. The
 * functions that return text only describe what is outside and change nothing; they share
 * outside_text, which returns nothing when every sample fits.
 */
#include "value_rule.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "errors.h"

namespace ondactl {

// The flags are bound to clip and wrap themselves, so this object must outlive the parsing of the
// command line.
void ValueRule::add_to(CLI::App& command, bool with_samples) {
  auto* clip_flag = command.add_flag(
      "--clip", clip,
      with_samples ? "send a value outside the model's range as the nearer end of the range "
                     "instead of refusing it"
                   : "send a start value outside the model's range as the nearer end of the "
                     "range instead of refusing it");
  // A command without samples gets no --wrap. Otherwise the excludes call makes the parser refuse
  // both flags together.
  if (!with_samples) return;
  command
      .add_flag("--wrap", wrap,
                "send a sample outside the model's range as its low bits instead of refusing it")
      ->excludes(clip_flag);
}

std::string out_of_range_text(std::string_view name, std::int64_t value, std::int64_t max,
                              const Model& model) {
  return std::string(name) + ": " + std::to_string(value) + " is out of range 0.." +
         std::to_string(max) + " of the " + std::string(model.name) + " model";
}

// Only clip alters a value; refuse and wrap both end in the throw.
std::int64_t start_value(std::string_view option, std::int64_t value, std::int64_t max,
                         const Model& model, Outside outside) {
  if (value >= 0 && value <= max) return value;
  if (outside == Outside::clip) return std::clamp<std::int64_t>(value, 0, max);
  throw UsageError(out_of_range_text(option, value, max, model) +
                   "; pass --clip to take the nearer end");
}

namespace {

// "samples: 2 outside LOW..HIGH, the first at [5]: VALUE", or none.
template <typename Sample, typename IsOutside, typename Shown>
std::optional<std::string> outside_text(const std::vector<Sample>& samples, std::string_view range,
                                        IsOutside is_outside, Shown shown) {
  const auto first = std::find_if(samples.begin(), samples.end(), is_outside);
  if (first == samples.end()) return std::nullopt;
  // Counting can start at the first match, since nothing before it is outside. The index in the
  // text counts from 0: for 1, -2, 3, 70000 and a top of 65535 it tells of 2 outside, the first at
  // [1].
  const auto count = std::count_if(first, samples.end(), is_outside);
  return "samples: " + std::to_string(count) + " outside " + std::string(range) +
         ", the first at [" + std::to_string(first - samples.begin()) + "]: " + shown(*first);
}

}  // namespace

std::optional<std::string> samples_outside_text(const std::vector<std::int32_t>& samples,
                                                const Model& model) {
  // A signed 64-bit top keeps the comparison signed, so a negative sample is seen as below 0.
  const auto top = static_cast<std::int64_t>(model.max_value);
  return outside_text(
      samples, "0.." + std::to_string(top),
      [top](std::int32_t sample) { return sample < 0 || sample > top; },
      [&model](std::int32_t sample) {
        return std::to_string(sample) + " (the " + std::string(model.name) +
               " model would send it as " + std::to_string(model.encode(sample)) + ")";
      });
}

std::optional<std::string> unit_samples_outside_text(const std::vector<double>& samples) {
  // Written as a negated inside test so that NaN, which fails every comparison, counts as outside.
  return outside_text(
      samples, "-1..1", [](double sample) { return !(sample >= -1 && sample <= 1); },
      [](double sample) {
        std::ostringstream value;
        value << sample;
        return value.str();
      });
}

std::optional<std::string> dac_codes_outside_text(const std::vector<std::int64_t>& codes) {
  // The range is spelled out here while the test uses the constants of models, so a change to one
  // needs the other.
  return outside_text(
      codes, "-32768..32767",
      [](std::int64_t code) {
        return code < models::lowest_dac_code || code > models::highest_dac_code;
      },
      [](std::int64_t code) { return std::to_string(code); });
}

// Changes the samples in place and returns how many were outside beforehand; when it throws they
// are untouched.
std::size_t samples_within(std::vector<std::int32_t>& samples, const Model& model,
                           Outside outside) {
  const auto top = static_cast<std::int64_t>(model.max_value);
  const auto is_outside = [top](std::int32_t sample) { return sample < 0 || sample > top; };
  // Counted before the treatment, after which none would be left to count.
  const auto count =
      static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), is_outside));
  if (count == 0) return 0;
  switch (outside) {
    case Outside::refuse:
      // The text is sure to exist, because its test matches the one that gave a count above zero.
      throw UsageError(*samples_outside_text(samples, model) +
                       "; pass --clip or --wrap to say how to treat them");
    case Outside::clip:
      for (std::int32_t& sample : samples)
        sample = static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, 0, top));
      break;
    case Outside::wrap:
      // Keeping the low bits this way relies on top being one less than a power of two. With 4095,
      // a sample of 4097 becomes 1 and -1 becomes 4095, while samples in range stay as they are.
      for (std::int32_t& sample : samples) sample = static_cast<std::int32_t>(sample & top);
      break;
  }
  return count;
}

std::vector<std::int32_t> values_from_unit(const std::vector<double>& samples, const Model& model,
                                           Outside outside, std::size_t& treated) {
  // Refused before any sample is looked at, so even samples that all fit do not get past it.
  if (outside == Outside::wrap) {
    throw UsageError(
        "--wrap and --scale unit: a sample at unit scale has no low bits to keep; pass --clip "
        "to take the nearer end of -1..1");
  }
  const auto is_outside = [](double sample) { return !(sample >= -1 && sample <= 1); };
  // Set before the possible throw, and left for the caller to report; the samples themselves are
  // not changed.
  treated = static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), is_outside));
  if (treated > 0 && outside == Outside::refuse) {
    throw UsageError(*unit_samples_outside_text(samples) + "; pass --clip to take the nearer end");
  }
  std::vector<std::int32_t> values(samples.size());
  // Under refuse the clamp alters nothing, since the throw above has ruled out samples outside
  // -1..1.
  std::transform(samples.begin(), samples.end(), values.begin(), [&model](double sample) {
    return static_cast<std::int32_t>(
        models::value_at_unit_scale(std::clamp(sample, -1.0, 1.0), model.max_value));
  });
  return values;
}

}  // namespace ondactl

/*
 * Carries the start options from the command line into the record sent to the instrument. add_to
 * binds the fields to the parser, and prepare then brings the numbers into the model's range. fill
 * and describe read the same fields, so they belong after prepare, when the values are the ones
 * that will be sent.
 */
#include "start_options.h"

#include <limits>

#include "models.h"
#include "numbers.h"

namespace ondactl {

void StartOptions::add_to(CLI::App& command, bool with_samples) {
  // These bounds are those of a 32-bit integer, wider than a model's range. The model's own limits
  // are applied in prepare, where --clip can still act on a value.
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  command.add_flag("--loop", loop, "repeat the waveform instead of playing it once");
  add_whole_number_option(command, "--reload", reload, lowest, highest,
                          "reload value of the sample timing, " +
                              each_model(
                                  [](const Model& model) {
                                    return "0.." + std::to_string(model.max_reload) + " " +
                                           std::string(model.name);
                                  },
                                  ", ", ", ") +
                              " (default 0)")
      ->type_name("N");
  add_whole_number_option(command, "--timebase", time_base, lowest, highest,
                          "time base selector, " +
                              each_model(
                                  [](const Model& model) {
                                    const std::string name(model.name);
                                    return model.has_time_base
                                               ? "0.." + std::to_string(model.max_time_base) + " " +
                                                     name
                                               : "the " + name + " model has none and takes only 0";
                                  },
                                  "; ", "; ") +
                              " (default 0)")
      ->type_name("N");
  rule.add_to(command, with_samples);
}

// Overwrites the fields with what start_value returns: with --clip and a limit of 65535, a reload
// of 70000 becomes 65535. The reload value goes first, so when both are refused the error names
// --reload.
void StartOptions::prepare(const Model& model) {
  reload = start_value("--reload", reload, model.max_reload, model, rule.outside());
  time_base = start_value("--timebase", time_base, model.max_time_base, model, rule.outside());
}

void StartOptions::fill(DATA_GENERATEUR& record) const {
  // The cast keeps only eight bits: a time base of 256 that had skipped prepare would be stored as
  // 0.
  record.BaseDeTemps = static_cast<std::uint8_t>(time_base);
  record.Reload = static_cast<std::int32_t>(reload);
}

std::string StartOptions::describe() const {
  return std::string(loop ? "repeat" : "play once") + ", time base " + std::to_string(time_base) +
         ", reload " + std::to_string(reload);
}

}  // namespace ondactl

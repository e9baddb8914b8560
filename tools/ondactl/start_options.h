// The options of a start command, shared by play (LanceGenerateur) and restart
// (LanceRapide): repeat or play once, the time base and the reload value, and
// what to do with a value the model does not take.
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "models.h"
#include "ondaro.h"
#include "value_rule.h"

namespace ondactl {

struct StartOptions {
  bool loop = false;
  std::int64_t reload = 0;
  std::int64_t time_base = 0;
  ValueRule rule;

  // The options, with --wrap too for a command that sends samples.
  void add_to(CLI::App& command, bool with_samples);
  // Holds the reload value and the time base to the model's range by the
  // rule: throws UsageError for a value outside it, unless --clip.
  void prepare(const Model& model);
  // Loop as the exports take it: 1 repeats, 0 plays once.
  std::int32_t loop_argument() const { return loop ? 1 : 0; }
  // A record holding the time base and the reload value.
  void fill(DATA_GENERATEUR& record) const;
  // "play once, time base 0, reload 0".
  std::string describe() const;
};

}  // namespace ondactl

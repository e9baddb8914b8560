// The options of a start command, shared by play (LanceGenerateur) and restart
// (LanceRapide): repeat or play once, the time base and the reload value.
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "ondaro.h"

namespace ondactl {

struct StartOptions {
  bool loop = false;
  std::int32_t reload = 0;
  std::int32_t time_base = 0;

  void add_to(CLI::App& command);
  // Loop as the exports take it: 1 repeats, 0 plays once.
  std::int32_t loop_argument() const { return loop ? 1 : 0; }
  // A record holding the time base and the reload value.
  void fill(DATA_GENERATEUR& record) const;
  // "play once, time base 0, reload 0".
  std::string describe() const;
};

}  // namespace ondactl

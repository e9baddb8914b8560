#include "start_options.h"

#include "models.h"
#include "numbers.h"

namespace ondactl {

void StartOptions::add_to(CLI::App& command) {
  command.add_flag("--loop", loop, "repeat the waveform instead of playing it once");
  add_whole_number_option(command, "--reload", reload, 0, 65535,
                          "reload value of the sample timing (default 0)")
      ->type_name("N");
  std::string with_time_base;
  for (const Model& model : all_models()) {
    if (!model.has_time_base) continue;
    with_time_base += (with_time_base.empty() ? "" : ", ") + std::string(model.name);
  }
  add_whole_number_option(command, "--timebase", time_base, 0, 255,
                          "time base selector of the " + with_time_base + " model (default 0)")
      ->type_name("N");
}

void StartOptions::fill(DATA_GENERATEUR& record) const {
  record.BaseDeTemps = static_cast<std::uint8_t>(time_base);
  record.Reload = reload;
}

std::string StartOptions::describe() const {
  return std::string(loop ? "repeat" : "play once") + ", time base " + std::to_string(time_base) +
         ", reload " + std::to_string(reload);
}

}  // namespace ondactl

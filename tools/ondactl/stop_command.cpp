// stop: end the waveform output.
#include "command.h"
#include "errors.h"
#include "json.h"
#include "report.h"

namespace ondactl {
namespace {

class StopCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    return tool.add_subcommand("stop", "Stop the waveform output (StopGenerateur)");
  }

  // The command adds no options of its own, so there is nothing to hold to the model.
  void prepare(const Model&, const std::string&) override {}

  void run(Session& session) override {
    // A return of 0 throws before anything is printed or recorded, so the output names a stop as
    // sent only when the export accepted it.
    if (session.exports().StopGenerateur(session.port()) == 0) {
      throw Failure("the stop command did not go out (StopGenerateur returned 0)");
    }
    print_field("stop", "sent (StopGenerateur returned 1)");
    record_command("stop", JsonObject().add("sent", true).text());
  }
};

}  // namespace

std::unique_ptr<Command> make_stop_command() { return std::make_unique<StopCommand>(); }

}  // namespace ondactl

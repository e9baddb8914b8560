// restart: start the waveform that the instrument holds again, without an upload.
#include "command.h"
#include "json.h"
#include "report.h"
#include "start_options.h"

namespace ondactl {
namespace {

// Sends settings but no samples. start_ carries them through all three steps: add_to binds the
// options, prepare checks them against the model, and run copies them into the library's record.
class RestartCommand final : public Command {
 public:
  CLI::App* add_to(CLI::App& tool) override {
    CLI::App* command = tool.add_subcommand(
        "restart",
        "Start the waveform the instrument holds again, without an upload (LanceRapide)");
    command->footer(
        "LanceRapide sends the time base and the reload value as given, unclamped, and reports "
        "nothing: its result is always 0. A value beyond the model's range is refused before "
        "anything is sent, unless --clip sends the nearer end of the range instead.");
    start_.add_to(*command, false);
    return command;
  }

  void prepare(const Model& model, const std::string&) override { start_.prepare(model); }

  void run(Session& session) override {
    auto record = std::make_unique<DATA_GENERATEUR>();
    // Filled before session.port() is called, so the record is complete by the time the device may
    // be opened.
    start_.fill(*record);
    // The result is dropped because it says nothing about success, which is also why the printed
    // line claims no more than "sent".
    session.exports().LanceRapide(session.port(), start_.loop_argument(), record.get());
    print_field("start", start_.describe() + " (sent; the library reports no result)");
    JsonObject result;
    // The reload and time base come from the record handed to the library, not from the options as
    // typed.
    result.add("loop", start_.loop)
        .add("reload", record->Reload)
        .add("time_base", record->BaseDeTemps);
    record_command("restart", result.text());
  }

 private:
  StartOptions start_;
};

}  // namespace

std::unique_ptr<Command> make_restart_command() { return std::make_unique<RestartCommand>(); }

}  // namespace ondactl

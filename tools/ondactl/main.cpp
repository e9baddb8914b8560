// ondactl: drives the function generator from a shell through one of the two
// libraries, loaded at run time, calling only its exports.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "device_name.h"
#include "errors.h"
#include "exports.h"
#include "models.h"
#include "report.h"
#include "session.h"
#include "signals.h"

using namespace ondactl;

namespace {

struct ToolOptions {
  std::string model{full_model_name};
  std::string device = "sim";
  std::string capture;
  bool version = false;

  void add_to(CLI::App& tool) {
    tool.add_option("--model", model,
                    "full (libondaro, 16-bit samples; the default) or compact (libondarino, "
                    "8-bit samples)")
        ->check(CLI::IsMember({std::string(full_model_name), std::string(compact_model_name)}));
    tool.add_option("--device", device,
                    "the instrument's device name (default sim, the simulated instrument; "
                    "sim,KEY=VALUE,... sets its options)")
        ->type_name("NAME");
    tool.add_option("--capture", capture,
                    "record everything that crosses the link in this new pcap file")
        ->type_name("FILE");
    tool.add_flag("--version", version,
                  "print the tool's version and the file and version of the library that --model "
                  "loads, then end");
  }
};

// The tool's version, then the library's: the one it was built with, and the
// file that the loader found for it.
void print_versions(const Model& model) {
  report_stream() << "ondactl " ONDACTL_VERSION "\n";
  check_output_written();
  const Exports exports = load_exports(model.library);
  report_stream() << model.library << " " << model.library_version << " (" << model.name
                  << " model): " << exports.file << '\n';
}

struct Registered {
  CLI::App* parser;
  Command* command;
};

// A command given more than once: its options would merge into one run of it.
const CLI::App* repeated_command(const std::vector<Registered>& registered) {
  for (const Registered& entry : registered) {
    if (entry.parser->count() > 1) return entry.parser;
  }
  return nullptr;
}

// Parses the command line; the exit status when the run ends here (--help, or
// bad usage, which is reported).
std::optional<int> parse(CLI::App& tool, int argc, char** argv,
                         const std::vector<Registered>& registered) {
  std::optional<std::string> error_text;
  try {
    tool.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return tool.exit(error);  // --help
    }
    error_text = error.what();
  }
  if (const CLI::App* repeated = repeated_command(registered)) {
    error_text = repeated->get_name() + " is given twice; a run takes each command once";
  }
  if (!error_text) return std::nullopt;
  print_error(*error_text);
  return exit_usage;
}

// The commands given, in their order on the command line.
std::vector<Command*> commands_given(const CLI::App& tool,
                                     const std::vector<Registered>& registered) {
  std::vector<Command*> given;
  for (const CLI::App* parsed : tool.get_subcommands()) {
    for (const Registered& entry : registered) {
      if (entry.parser == parsed) given.push_back(entry.command);
    }
  }
  return given;
}

// Checks everything given before anything is sent, then runs the commands in
// order; each runs to its end, and an interrupt stops the run after it.
void run(const ToolOptions& options, const std::vector<Command*>& commands) {
  const Model& model = model_named(options.model);
  const std::string device = with_capture(options.device, options.capture);
  if (std::any_of(commands.begin(), commands.end(), [](Command* c) { return c->needs_port(); })) {
    check_fits("device name", device, port_name_limit, "SetPortOpen");
  }
  for (Command* command : commands) command->prepare(model, device);
  std::optional<Exports> exports;
  if (std::any_of(commands.begin(), commands.end(),
                  [](Command* c) { return c->needs_library(); })) {
    exports = load_exports(model.library);
  }
  check_output_written();
  catch_interrupts();
  Session session(exports ? &*exports : nullptr, model, device);
  for (Command* command : commands) {
    {
      const InterruptsHeld held;
      command->run(session);
    }
    check_output_written();
    if (noted_interrupt() != 0) return;
  }
}

// Runs the tool; every way it can end is reported in one line.
int run_reported(int argc, char** argv) {
  CLI::App tool(
      "Drives the USB function generator through libondaro (full model) or libondarino "
      "(compact model), loaded at run time. Commands run in the order given and share one open "
      "port: ondactl send --pipe 1 11 receive --pipe 2",
      "ondactl");
  tool.fallthrough();
  tool.footer(
      "Exit status: 0 done; 1 a failure that the library or the instrument reported, or output "
      "that could not be written; 2 bad usage, found before anything was sent; 130 interrupted "
      "(SIGINT, SIGTERM): the command under way, a download or an upload included, finishes "
      "first and no later one runs.");
  ToolOptions options;
  options.add_to(tool);

  std::vector<std::unique_ptr<Command>> owned;
  owned.push_back(make_info_command());
  owned.push_back(make_play_command());
  owned.push_back(make_restart_command());
  owned.push_back(make_stop_command());
  owned.push_back(make_boot_command());
  owned.push_back(make_send_command());
  owned.push_back(make_receive_command());
  owned.push_back(make_list_command());
  std::vector<Registered> registered;
  for (const auto& command : owned) registered.push_back({command->add_to(tool), command.get()});

  if (const auto status = parse(tool, argc, argv, registered)) return *status;
  if (options.version) {
    print_versions(model_named(options.model));
    check_output_written();
    return exit_success;
  }
  const std::vector<Command*> chosen = commands_given(tool, registered);
  if (chosen.empty()) {
    print_error("no command given; ondactl --help lists them");
    return exit_usage;
  }

  run(options, chosen);
  return exit_success;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_broken_pipes();
  int status = exit_failure;
  try {
    status = run_reported(argc, argv);
  } catch (const UsageError& error) {
    print_error(error.what());
    status = exit_usage;
  } catch (const std::exception& error) {
    print_error(error.what());
  } catch (...) {
    print_error("stopped by an unexpected error");
  }
  if (const int signal_number = noted_interrupt(); signal_number != 0) {
    print_error("interrupted by " + interrupt_name(signal_number) +
                "; the command under way had finished");
    return exit_interrupted;
  }
  return status;
}

// ondactl: drives the function generator from a shell through one of the two
// libraries, loaded at run time, calling only its exports.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <regex>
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
  std::string model{all_models().front().name};
  std::string device = "sim";
  std::optional<std::string> capture;
  bool version = false;
  bool json = false;
  int verbosity = 0;

  void add_to(CLI::App& tool) {
    std::vector<std::string> names;
    for (const Model& known : all_models()) names.emplace_back(known.name);
    tool.add_option("--model", model, each_model([](const Model& known) {
                      return std::string(known.name) + " (lib" + std::string(known.library_name) +
                             ", " + std::to_string(known.sample_bits) + "-bit samples" +
                             (&known == &all_models().front() ? "; the default" : "") + ")";
                    }))
        ->check(CLI::IsMember(names));
    tool.add_option("--device", device,
                    "the instrument's device name (default sim, the simulated instrument; "
                    "sim,KEY=VALUE,... sets its options)")
        ->type_name("NAME");
    tool.add_option("--capture", capture,
                    "record everything that crosses the link in this new pcap file")
        ->type_name("FILE");
    tool.add_flag("--json", json,
                  "print one JSON object for the run instead of the report: each command's "
                  "record under its name, and \"error\" when the run failed");
    tool.add_flag("-v,--verbose", verbosity,
                  "print each request to the driver on standard error (ONDARO_DEBUG=1); -vv "
                  "also its bytes (ONDARO_DEBUG=2); a value set in the environment stays");
    tool.add_flag("--version", version,
                  "print the tool's version and the file and version of the library that --model "
                  "loads, then end");
  }
};

// The library's debug channel for -v (1) and -vv (2), unless the environment
// sets one already: the library reads ONDARO_DEBUG at its first request.
void set_debug_channel(int verbosity) {
  if (verbosity == 0 || std::getenv("ONDARO_DEBUG") != nullptr) return;
  static char requests[] = "ONDARO_DEBUG=1";
  static char bytes[] = "ONDARO_DEBUG=2";
  putenv(verbosity == 1 ? requests : bytes);
}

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

std::string interrupted_text() {
  return "interrupted by " + interrupt_name(noted_interrupt()) +
         "; the command under way had finished";
}

// The first word that no command or option took, and where to look: CLI11's
// own message lists them all, last first.
std::string unexpected_word(const CLI::App& tool) {
  const std::vector<std::string> words = tool.remaining(true);
  const std::string word = words.empty() ? std::string() : words.front();
  const std::vector<CLI::App*> given = tool.get_subcommands();
  if (given.empty()) {
    return (word.starts_with("-") ? "unknown option " + word : "unknown command '" + word + "'") +
           "; ondactl --help lists the commands and the tool's options";
  }
  const std::string command = given.back()->get_name();
  const std::string help = "; ondactl " + command + " --help lists its options";
  if (word.starts_with("-")) return "unknown option " + word + " for " + command + help;
  return "unexpected '" + word + "' after " + command +
         ": an option's value goes right after its name" + help;
}

// CLI11's message for an option given without its value, in plain words: the
// value's name, or its choices as the manual page writes them (sine|square).
std::string plain_usage(const CLI::ParseError& error, const CLI::App& tool) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return unexpected_word(tool);
  static const std::regex missing_value("^(\\S+): 1 required (\\S+) missing$");
  static const std::regex choices("^TEXT:\\{(.*)\\}$");
  std::cmatch parts;
  if (!std::regex_match(error.what(), parts, missing_value)) return error.what();
  const std::string option = parts[1].str();
  std::string value = parts[2].str();
  std::smatch listed;
  if (std::regex_match(value, listed, choices)) {
    value = listed[1].str();
    std::replace(value.begin(), value.end(), ',', '|');
  }
  return option + " needs a value: " + option + " " + value;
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
      const int status = tool.exit(error);  // --help
      check_output_written();
      return status;
    }
    error_text = plain_usage(error, tool);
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

// Warns when the capture of the run, whose port is closed, was cut short;
// whether it was.
bool warn_if_cut_short(const std::string& device) {
  if (!capture_cut_short(device)) return false;
  print_warning(
      "the capture was cut short: a write of it failed (a full disk?), so it stops "
      "there and the requests after it are missing; the instrument was not stopped");
  return true;
}

// Runs the commands on one session, which closes the port at its end.
void run_session(const Exports* exports, const Model& model, const std::string& device,
                 const std::vector<Command*>& commands) {
  Session session(exports, model, device);
  for (Command* command : commands) {
    {
      const InterruptsHeld held;
      command->run(session);
    }
    check_output_written();
    if (noted_interrupt() != 0) return;
  }
}

// Checks everything given before anything is sent, then runs the commands in
// order; each runs to its end, and an interrupt stops the run after it. The
// exit status of a run that ends: done, or done with its capture cut short.
int run_commands(const ToolOptions& options, const std::vector<Command*>& commands) {
  const Model& model = model_named(options.model);
  const std::string device = with_capture(options.device, options.capture);
  for (Command* command : commands) command->prepare(model, device);
  std::optional<Exports> exports;
  if (std::any_of(commands.begin(), commands.end(),
                  [](Command* c) { return c->needs_library(); })) {
    exports = load_exports(model.library);
  }
  check_output_written();
  catch_interrupts();
  try {
    run_session(exports ? &*exports : nullptr, model, device, commands);
  } catch (...) {
    warn_if_cut_short(device);  // a failure's own status is the run's
    throw;
  }
  return warn_if_cut_short(device) ? exit_capture_cut_short : exit_success;
}

// The run, and with --json its object: the records of what ran, and the
// failure's message; bad usage prints none.
int run(const ToolOptions& options, const std::vector<Command*>& commands) {
  int status = exit_success;
  try {
    status = run_commands(options, commands);
  } catch (const UsageError&) {
    throw;
  } catch (const std::exception& error) {
    if (reporting_json()) print_json_report(error.what());
    throw;
  }
  if (reporting_json()) {
    print_json_report(noted_interrupt() == 0 ? std::nullopt
                                             : std::optional<std::string>(interrupted_text()));
    check_output_written();
  }
  return status;
}

// Runs the tool; every way it can end is reported in one line.
int run_reported(int argc, char** argv) {
  CLI::App tool("Drives the USB function generator through " + each_model([](const Model& model) {
                  return "lib" + std::string(model.library_name) + " (" + std::string(model.name) +
                         " model)";
                }) +
                    ", loaded at run time. Commands run in the order given and share one open "
                    "port: ondactl send --pipe 1 11 receive --pipe 2",
                "ondactl");
  tool.fallthrough();
  tool.footer(
      "Exit status: 0 done; 1 a failure that the library or the instrument reported, or output "
      "that could not be written; 2 bad usage, found before anything was sent; 3 done, but the "
      "capture was cut short (a write of it failed); 130 interrupted (SIGINT, SIGTERM): the "
      "command under way, a download or an upload included, finishes first and no later one "
      "runs.");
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
  owned.push_back(make_keys_command());
  std::vector<Registered> registered;
  for (const auto& command : owned) registered.push_back({command->add_to(tool), command.get()});

  if (const auto status = parse(tool, argc, argv, registered)) return *status;
  if (options.json) report_as_json();
  set_debug_channel(options.verbosity);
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

  return run(options, chosen);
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
  if (noted_interrupt() != 0) {
    print_error(interrupted_text());
    return exit_interrupted;
  }
  return status;
}

// One command of the tool. A run parses every command given, lets each check
// its options before anything is sent, then runs them in the order given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "models.h"
#include "session.h"

namespace ondactl {

class Command {
 public:
  virtual ~Command() = default;

  // Adds the command and its options to the tool's parser.
  virtual CLI::App* add_to(CLI::App& tool) = 0;
  // Whether the command works on the port that SetPortOpen opens.
  virtual bool needs_port() const { return true; }
  // Whether the command calls the library's exports.
  virtual bool needs_library() const { return true; }
  // Checks the options against the model and the device name, and reads what
  // they name; throws UsageError. Nothing is sent yet.
  virtual void prepare(const Model& model, const std::string& device) = 0;
  // Does the work and prints the outcome; throws Failure.
  virtual void run(Session& session) = 0;
};

std::unique_ptr<Command> make_info_command();
std::unique_ptr<Command> make_play_command();
std::unique_ptr<Command> make_restart_command();
std::unique_ptr<Command> make_stop_command();
std::unique_ptr<Command> make_boot_command();
std::unique_ptr<Command> make_send_command();
std::unique_ptr<Command> make_receive_command();
std::unique_ptr<Command> make_list_command();
std::unique_ptr<Command> make_keys_command();

}  // namespace ondactl

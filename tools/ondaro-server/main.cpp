// ondaro-server: serves instruments as standard network instruments, SCPI over
// a raw socket and more, each instrument through a worker process that loads
// the model's library.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_table.h"
#include "http_server.h"
#include "instrument_process.h"
#include "log.h"
#include "mdns_announcements.h"
#include "models.h"
#include "output_levels.h"
#include "raw_socket.h"
#include "sample_clock.h"
#include "transport.h"
#include "vxi11_transport.h"
#include "worker_channel.h"

using namespace server;

namespace {

// Each transport, started in this order and stopped in the reverse one.
constexpr TransportModule transports[] = {
    {"raw socket", start_raw_socket},
    {"HTTP", start_http},
    {"VXI-11", start_vxi11},
    // Last: it announces the ports the others listen on.
    {"mDNS", start_mdns},
};

struct Options {
  ServerOptions server;
  std::vector<std::string> devices;
  std::vector<std::string> models;
  std::vector<std::string> clocks;
  std::vector<std::string> volts;
  // A hung worker: longer than any upload or firmware load takes.
  std::int64_t worker_timeout = 60;
  bool worker = false;
  bool commands = false;
};

void print_commands() {
  for (const CommandEntry& entry : command_table()) {
    std::cout << entry.header << '\t' << (entry.exports.empty() ? "-" : entry.exports) << '\t'
              << entry.summary << '\n';
  }
}

// The panel's password: the file's first line, read once at the start.
std::string read_password(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) {
    throw std::runtime_error("--web-password-file: cannot read '" + path + "'");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error("--web-password-file: '" + path + "' starts empty");
  return line;
}

// An option given once for all instruments, or once for each --device in order.
void check_one_or_each(const std::string& option, const std::vector<std::string>& values,
                       std::size_t instruments) {
  if (values.size() > 1 && values.size() != instruments) {
    throw std::runtime_error(option + ": give one for every instrument, or one for them all");
  }
}

// The k-th instrument's value of such an option; empty when it was not given.
std::string value_for(const std::vector<std::string>& values, std::size_t k) {
  return values.empty() ? std::string() : values[values.size() == 1 ? 0 : k];
}

std::string this_program() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program's own file");
  path.resize(static_cast<std::size_t>(length));
  return path;
}

int serve(Options& options) {
  if (options.devices.empty()) options.devices.push_back("sim");
  if (options.models.empty())
    options.models.push_back(std::string(ondactl::all_models().front().name));
  check_one_or_each("--model", options.models, options.devices.size());
  check_one_or_each("--clock", options.clocks, options.devices.size());
  check_one_or_each("--volts", options.volts, options.devices.size());
  const std::string program = this_program();
  std::vector<WorkerCommand> commands;
  for (std::size_t k = 0; k < options.devices.size(); ++k) {
    commands.push_back({program, value_for(options.models, k), options.devices[k],
                        value_for(options.clocks, k), value_for(options.volts, k)});
    // Read here as the worker reads them, so that a wrong one stops the start.
    const WorkerCommand& command = commands.back();
    if (!options.clocks.empty()) SampleClock(command.clock, ondactl::model_named(command.model));
    if (!options.volts.empty()) OutputLevels{command.volts};
  }
  // The signals are taken by this thread alone, in sigwait: every thread and
  // worker started below inherits them blocked (the workers unblock them).
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<InstrumentProcess>> processes;
  std::vector<ServedInstrument> instruments;
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const std::string name = "instrument " + std::to_string(k) + " (" + options.devices[k] + ")";
    processes.push_back(std::make_unique<InstrumentProcess>(
        commands[k], name, options.server.max_links, std::chrono::seconds(options.worker_timeout)));
    instruments.push_back({*processes.back(), options.devices[k], commands[k].model, k});
    // A worker that cannot load the model's library (it says why) serves nothing.
    const std::optional<std::string> identity = processes.back()->first_identity();
    if (!identity) throw std::runtime_error(name + ": its worker did not start");
    log_line(name + ": " + *identity + ", worker process " +
             std::to_string(processes.back()->worker_pid()));
  }
  std::vector<std::unique_ptr<Transport>> running;
  for (const TransportModule& module : transports) {
    if (auto transport = module.start(instruments, options.server))
      running.push_back(std::move(transport));
  }
  log_line("serving");
  int signal_number = 0;
  sigwait(&ending, &signal_number);
  log_line(std::string("ending on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
  while (!running.empty()) running.pop_back();
  if (options.server.stop_on_exit) {
    for (const auto& process : processes) process->stop_output();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Serves instruments on the network: SCPI on a raw socket (TCPIP::HOST::PORT::SOCKET)",
      "ondaro-server");
  Options options;
  std::vector<std::string> model_names;
  for (const ondactl::Model& model : ondactl::all_models()) model_names.emplace_back(model.name);
  app.add_option("--device", options.devices,
                 "an instrument to serve, by its device name (repeatable; default sim)")
      ->type_name("NAME");
  app.add_option("--model", options.models,
                 "full or compact: one for all instruments, or one for each --device in order")
      ->check(CLI::IsMember(model_names));
  app.add_option("--clock", options.clocks,
                 "the frequency in Hz of the instrument's sample timer for each time base (full: "
                 "three, TBASe 0..2; compact: one); one for all instruments, or one for each "
                 "--device in order. Without it the sample rate is not known")
      ->type_name("HZ[,HZ,HZ]");
  app.add_option("--volts", options.volts,
                 "the output in volts at the instrument's lowest value and at its highest; one "
                 "for all instruments, or one for each --device in order. Without it the levels "
                 "are not known")
      ->type_name("LOW,HIGH");
  app.add_option("--listen", options.server.listen,
                 "a numeric IPv4 or IPv6 address to listen on (repeatable; default 127.0.0.1)")
      ->type_name("ADDR");
  app.add_option("--scpi-port", options.server.scpi_port,
                 "the raw SCPI port of the first instrument; the k-th takes this + k (default "
                 "5025; 0 any free port)");
  app.add_option("--http-port", options.server.http_port, "the HTTP port (default 8080)");
  app.add_option("--max-links", options.server.max_links,
                 "the most links an instrument takes at once (default 32)")
      ->check(CLI::Range(1, 4096));
  std::int64_t idle = 0;
  app.add_option("--idle-timeout", idle,
                 "close a link after this many seconds without a message (default 0: never)")
      ->check(CLI::Range(0, 86400 * 365));
  std::string password_file;
  app.add_option("--web-password-file", password_file,
                 "the web panel's password, the first line of this file; without it the panel "
                 "is read-only")
      ->type_name("PATH");
  app.add_option("--worker-timeout", options.worker_timeout,
                 "start an instrument's worker again when it answers nothing for this many "
                 "seconds (default 60)")
      ->check(CLI::Range(1, 86400));
  app.add_flag_callback(
      "--no-vxi11", [&] { options.server.vxi11 = false; },
      "do not serve VXI-11 (TCPIP::HOST::INSTR)");
  app.add_flag_callback(
      "--no-mdns", [&] { options.server.mdns = false; },
      "do not announce the instruments by mDNS (through avahi-daemon)");
  app.add_flag("--stop-on-exit", options.server.stop_on_exit,
               "stop the waveforms when the server ends (they keep playing by default)");
  app.add_flag("--commands", options.commands,
               "print the SCPI commands with the exports each calls, then end");
  app.add_flag("--worker", options.worker)->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  options.server.idle_timeout = std::chrono::seconds(idle);
  try {
    if (options.commands) {
      print_commands();
      return 0;
    }
    if (options.worker) {
      return run_worker(3,
                        options.models.empty() ? std::string(ondactl::all_models().front().name)
                                               : options.models.front(),
                        options.devices.empty() ? "sim" : options.devices.front(),
                        value_for(options.clocks, 0), value_for(options.volts, 0));
    }
    if (!password_file.empty()) options.server.web_password = read_password(password_file);
    return serve(options);
  } catch (const std::exception& error) {
    std::cerr << "ondaro-server: " << error.what() << '\n';
    return 1;
  }
}

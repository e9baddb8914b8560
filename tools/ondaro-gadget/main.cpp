// ondaro-gadget: the instrument as a USB device, on a Linux USB device
// controller (a board's OTG port, or dummy_hcd), so that a host talks to the
// simulated instrument through its real USB stack.
//
// Signals: SIGUSR1 unplugs it, SIGUSR2 plugs it in again (as at power-on);
// SIGTERM and SIGINT take it off the bus and end it.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <thread>

#include "device_name.h"
#include "gadget.h"
#include "options.h"

namespace {

// The settings of a simulated instrument's name, "speed=full,busy=5", or the problem with them.
drivers::Reading<sim::Options> read_firmware(const std::string& text) {
  const std::string name = "sim" + (text.empty() ? "" : "," + text);
  const auto split = drivers::split_device_name(name);
  if (!split.value) return {std::nullopt, split.problem};
  if (!split.value->capture_path.empty()) return {std::nullopt, "the gadget takes no capture"};
  return sim::read_options(split.value->settings);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Presents the instrument on a USB device controller: an FX2 awaiting its firmware "
      "(04b4:8613), then, once its CPU is released, the instrument answering as the "
      "simulated one does."};
  gadget::Settings settings;
  std::string firmware_text;
  std::string state = ".";
  app.add_option("settings", firmware_text,
                 "the keys of a simulated instrument's name: speed=full,busy=5,reply=none...");
  app.add_option("--udc", settings.udc,
                 "the device controller (default: the first in /sys/class/udc)");
  app.add_option("--state", state, "the folder for its events, RAM and waveforms")
      ->check(CLI::ExistingDirectory);
  app.add_flag("--firmware-in-eeprom", settings.firmware_in_eeprom,
               "starts, and comes back after an unplug, as the instrument");
  app.add_option("--unplug-after-samples", settings.unplug_after_samples,
                 "unplugs once this many sample bytes have arrived");
  app.add_option("--unplug-during-load", settings.unplug_after_loads,
                 "unplugs in the middle of the N-th loader write (from 1)");
  app.add_option("--stall", settings.stalled_pipes, "the first transfer on this pipe stalls");
  app.add_option("--nak", settings.nak_pipes, "this OUT pipe never takes a packet (NAK)");
  app.add_option("--reply-length", settings.reply_length,
                 "every reply this many bytes, cut or padded with zeros (0: an empty packet; "
                 "more than the host asks: a babble)")
      ->check(CLI::Range(0, 4096));
  app.add_flag("--reply-pipe-first", settings.reply_pipe_first,
               "the pipe table lists the reply pipe first: pipes 0 IN, 1 and 2 OUT");
  CLI11_PARSE(app, argc, argv);
  settings.state = state;
  auto firmware = read_firmware(firmware_text);
  if (!firmware.value) {
    std::fprintf(stderr, "ondaro-gadget: %s\n", firmware.problem.c_str());
    return 2;
  }
  settings.firmware = *firmware.value;

  // The signals are taken by one thread; every other thread blocks them.
  sigset_t taken;
  sigemptyset(&taken);
  for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&taken, signal);
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);

  gadget::Instrument instrument(std::move(settings));
  if (auto problem = instrument.start()) {
    std::fprintf(stderr, "ondaro-gadget: %s\n", problem->c_str());
    instrument.ask(gadget::Instrument::Action::stop);
    instrument.run();
    return 1;
  }
  std::thread([&] {
    for (;;) {
      int signal = 0;
      if (sigwait(&taken, &signal) != 0) continue;
      using Action = gadget::Instrument::Action;
      instrument.ask(signal == SIGUSR1   ? Action::unplug
                     : signal == SIGUSR2 ? Action::plug
                                         : Action::stop);
    }
  }).detach();
  if (auto problem = instrument.run()) {
    std::fprintf(stderr, "ondaro-gadget: %s\n", problem->c_str());
    return 1;
  }
  return 0;
}

// The instrument as a USB device: first an FX2 awaiting its firmware, which
// takes the loader request (0xA0) into its RAM and its CPU control register;
// once the CPU is released it leaves the bus and comes back as the instrument,
// its three bulk pipes answered by the simulated instrument's firmware model.
// An unplug and a plug in again start over as the FX2 it was at power-on.
// An unplug that a count triggers takes nothing more from the host, so that
// the transfer under way is the one it cuts off.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "configfs_gadget.h"
#include "firmware.h"
#include "function_fs.h"

namespace gadget {

struct Settings {
  std::string udc;                           // empty: the first of the system
  std::filesystem::path state;               // events, RAM and waveforms are written here
  sim::Options firmware;                     // the keys of a simulated instrument
  bool firmware_in_eeprom = false;           // starts, and comes back, as the instrument
  std::uint64_t unplug_after_samples = 0;    // sample bytes; 0: never
  std::uint32_t unplug_after_loads = 0;      // loader writes; 0: never
  std::vector<std::uint32_t> stalled_pipes;  // the first transfer of each stalls
  std::vector<std::uint32_t> nak_pipes;      // OUT pipes that never take a packet
  bool reply_pipe_first = false;  // the pipe table lists the reply pipe, then data, commands
  // Every reply this long, cut or padded with zeros: 0 an empty packet, more
  // than asked a babble; none: as the firmware model makes it.
  std::optional<std::uint32_t> reply_length;
};

// One line an event, appended to `state`/events as it happens, so that a test
// can wait for one: "plugged loader", "ram 0x0000 16", "released",
// "waveform 2000 after 4 status queries", "unplugged"...
class Events {
 public:
  explicit Events(const std::filesystem::path& file);
  void write(const std::string& line);

 private:
  std::mutex lock_;
  std::filesystem::path file_;
};

// A thread whose blocking reads and writes another thread can cut short.
class Worker {
 public:
  explicit Worker(std::function<void(const std::atomic<bool>& stopping)> body);
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class Instrument {
 public:
  explicit Instrument(Settings settings);

  // Makes the gadget and plugs it in; the problem when that fails.
  std::optional<std::string> start();
  // What the signals and the firmware model ask for, done by the caller of
  // run() (the main thread) in order. run() returns after `stop`.
  enum class Action { unplug, plug, renumerate, stop };
  void ask(Action action);
  // The problem that ended it, or none after a stop.
  std::optional<std::string> run();

 private:
  enum class Stage { loader, instrument };

  std::optional<std::string> present(Stage stage);
  void leave();
  void serve_control(const std::atomic<bool>& stopping);
  void answer_setup(const usb_ctrlrequest& setup);
  void take_packets(const std::vector<std::size_t>& pipes, const std::atomic<bool>& stopping);
  void give_replies(const std::atomic<bool>& stopping);
  void after_receive(std::size_t pipe, std::size_t count);
  void power_on();
  // ask(), for a caller that holds the lock.
  void ask_holding_lock(Action action);
  void dump(const std::string& name, std::span<const std::uint8_t> bytes);

  Settings settings_;
  std::array<std::uint8_t, 3> endpoints_;  // of the instrument's pipes, in table order
  Events events_;
  ConfigfsGadget configfs_;
  FunctionFs function_;
  std::string udc_;
  Stage stage_ = Stage::loader;
  bool plugged_ = false;

  std::mutex lock_;  // guards what follows, which the workers share
  std::condition_variable changed_;
  sim::Firmware firmware_;
  std::optional<std::vector<std::uint8_t>> reply_;  // taken from the model, not yet sent
  bool was_uploading_ = false;
  std::uint64_t samples_ = 0;  // since the start: each unplug comes once
  std::uint32_t loads_ = 0;
  bool taking_ = true;  // false from an unplug's trigger to the next plug
  std::deque<Action> actions_;

  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace gadget

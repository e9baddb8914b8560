// What the tests inside the guest use to see the kernel's side: the gadget
// program with its events, the device on dummy_hcd's port as sysfs shows it,
// the kernel's log, and programs run for their output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace guest {

using namespace std::chrono_literals;

// A program running beside the test, its output in `log`; ended by `signal`
// when the object goes, and killed if it has not ended 5 s later.
class Process {
 public:
  Process(std::vector<std::string> words, const std::string& log, int signal);
  ~Process() { end(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  void signal(int number) const;
  void end();

 private:
  pid_t pid_ = -1;
  int signal_;
};

// usbmon's records of dummy_hcd's bus (1), written by dumpcap to `path` from
// the moment the object is made until stop().
class UsbmonCapture {
 public:
  explicit UsbmonCapture(const std::string& path);
  // Whether dumpcap came up and wrote its file.
  bool started() const { return started_; }
  void stop();

 private:
  Process dumpcap_;
  bool started_;
};

// ondaro-gadget, started with `arguments`, its state in a folder of its own;
// ended (taken off the bus) when the object goes.
class Gadget {
 public:
  explicit Gadget(const std::vector<std::string>& arguments);
  ~Gadget();
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;

  // Whether an event line starting with `event` has been written, waiting up to `limit`;
  // `count` such lines.
  bool wait_for(const std::string& event, std::size_t count = 1,
                std::chrono::milliseconds limit = 20s) const;
  std::vector<std::string> events() const;
  // The bytes of a file it wrote: "ram.bin" at the CPU's release, "waveform.bin" after an upload.
  std::vector<std::uint8_t> file(const std::string& name) const;
  void unplug() const;
  void plug() const;

 private:
  std::string state_;
  Process process_;
};

// The device on dummy_hcd's port (1-1), as sysfs shows it.
struct Attached {
  int address = 0;  // devnum
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  int speed = 0;       // Mb/s: 12 or 480
  int endpoints = -1;  // of interface 0; -1 while it has none
  std::string driver;  // bound to interface 0, "" for none
};
std::optional<Attached> attached();

// Waits up to `limit` for `ready` to hold; the last value seen.
std::optional<Attached> wait_for_device(const std::function<bool(const Attached&)>& ready,
                                        std::chrono::milliseconds limit = 20s);
// An FX2 awaiting its firmware (no endpoints) or the instrument (three),
// configured, with usbtest bound to it as the kernel does.
std::optional<Attached> wait_for_loader();
std::optional<Attached> wait_for_instrument();
// Waits up to `limit` for `done` to hold; whether it did.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
// The port empty.
bool wait_for_no_device(std::chrono::milliseconds limit = 20s);

// The kernel's log from the moment the object is made.
class KernelLog {
 public:
  KernelLog();
  ~KernelLog();
  KernelLog(const KernelLog&) = delete;
  KernelLog& operator=(const KernelLog&) = delete;
  // The messages written since, and whether one of them contains `text`.
  std::vector<std::string> messages();
  bool contains(const std::string& text);

 private:
  int file_;
  std::vector<std::string> seen_;
};

// A program's standard output and error, and its exit status.
struct Output {
  std::string text;
  int status = -1;
};
Output run(const std::string& command);

}  // namespace guest

/*
 * Runs helper programs as child processes and watches their effects by polling. UsbmonCapture and
 * Gadget each own a Process and give it its command line, log file and ending signal. The gadget
 * program reports through files in its state folder, which are read afresh at each call, while
 * attached() takes a snapshot of the port from sysfs. The waiting functions repeat such looks
 * until a condition holds or time runs out, and report a timeout through their result, so the
 * caller has to check it.
 */
#include "guest_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace guest {
namespace {

inline constexpr char port[] = "/sys/bus/usb/devices/1-1";

// Gives the first line only; a missing file gives nullopt, an empty one an empty string.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  return text;
}

std::string new_state_folder() {
  // mkdtemp writes the unique name over the X's, so this must be a writable array.
  char folder[] = "/tmp/gadget.XXXXXX";
  return ::mkdtemp(folder);
}

int read_number(const std::string& path, int base) {
  const auto text = read_text(path);
  return text ? static_cast<int>(std::strtol(text->c_str(), nullptr, base)) : -1;
}

}  // namespace

// The child sends its output to the log and becomes the program. execv searches no PATH, so the
// first word must be a path. It returns only on failure, and _exit then leaves without running the
// test program's own exit handlers.
Process::Process(std::vector<std::string> words, const std::string& log, int signal)
    : signal_(signal) {
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

void Process::signal(int number) const {
  // After end() the pid is -1, which kill would take as every process it may signal.
  if (pid_ > 0) ::kill(pid_, number);
}

void Process::end() {
  if (pid_ <= 0) return;
  ::kill(pid_, signal_);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Zero means still running after 500 waits of 10 ms. If the loop already reaped the child, this
  // call returns -1 and the kill is skipped.
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

// The file's appearance is the sign that dumpcap is up, so the path must not exist beforehand.
UsbmonCapture::UsbmonCapture(const std::string& path)
    : dumpcap_({"/usr/bin/dumpcap", "-q", "-P", "-i", "usbmon1", "-w", path}, path + ".log",
               SIGINT),
      started_(wait_until([&] { return std::filesystem::exists(path); }, 20s)) {}

// The records of the last transfers reach the file before dumpcap ends.
void UsbmonCapture::stop() {
  std::this_thread::sleep_for(200ms);
  dumpcap_.end();
}

Gadget::Gadget(const std::vector<std::string>& arguments)
    : state_(new_state_folder()),
      process_(
          [&] {
            std::vector<std::string> words{ONDARO_GADGET, "--state", state_};
            words.insert(words.end(), arguments.begin(), arguments.end());
            return words;
          }(),
          state_ + "/log", SIGTERM) {}

// The program writes into the folder, so it ends first. Waiting for the empty port keeps the next
// test from finding this device.
Gadget::~Gadget() {
  process_.end();
  std::filesystem::remove_all(state_);
  wait_for_no_device(5s);
}

std::vector<std::string> Gadget::events() const {
  std::vector<std::string> lines;
  std::ifstream in(state_ + "/events");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts lines since the gadget started, not since the call: once "unplugged" has been written,
// waiting for a second one needs a count of 2.
bool Gadget::wait_for(const std::string& event, std::size_t count,
                      std::chrono::milliseconds limit) const {
  return wait_until(
      [&] {
        return static_cast<std::size_t>(std::ranges::count_if(
                   events(), [&](const std::string& line) { return line.starts_with(event); })) >=
               count;
      },
      limit);
}

std::vector<std::uint8_t> Gadget::file(const std::string& name) const {
  std::ifstream in(state_ + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only sends the signal; wait for the event or the port to see the effect.
void Gadget::unplug() const { process_.signal(SIGUSR1); }
void Gadget::plug() const { process_.signal(SIGUSR2); }

// The device number decides whether a device is there. The interface folder exists only once the
// device is configured, so until then endpoints is -1, which differs from a loader's 0.
std::optional<Attached> attached() {
  const std::string device = port;
  Attached seen;
  seen.address = read_number(device + "/devnum", 10);
  if (seen.address < 0) return std::nullopt;
  seen.vendor = static_cast<std::uint16_t>(read_number(device + "/idVendor", 16));
  seen.product = static_cast<std::uint16_t>(read_number(device + "/idProduct", 16));
  seen.speed = read_number(device + "/speed", 10);
  const std::string interface = device + ":1.0";
  seen.endpoints = read_number(interface + "/bNumEndpoints", 16);
  std::error_code error;
  // The error_code form does not throw when no driver is bound; otherwise the link's last part is
  // the driver's name.
  const auto driver = std::filesystem::read_symlink(interface + "/driver", error);
  if (!error) seen.driver = driver.filename().string();
  return seen;
}

// On a timeout the result may hold a device that is not ready, so callers check its fields again.
std::optional<Attached> wait_for_device(const std::function<bool(const Attached&)>& ready,
                                        std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto seen = attached();
    if (seen && ready(*seen)) return seen;
    if (std::chrono::steady_clock::now() > end) return seen;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<Attached> wait_for_loader() {
  return wait_for_device(
      [](const Attached& seen) { return seen.endpoints == 0 && seen.driver == "usbtest"; });
}

std::optional<Attached> wait_for_instrument() {
  return wait_for_device(
      [](const Attached& seen) { return seen.endpoints == 3 && seen.driver == "usbtest"; });
}

// The condition is tested before the clock, so even a zero limit gives it one try.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool wait_for_no_device(std::chrono::milliseconds limit) {
  return wait_until([] { return !std::filesystem::exists(port); }, limit);
}

// Seeking to the end skips older records, and non-blocking reads let messages() stop when no
// record is left.
KernelLog::KernelLog() : file_(::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (file_ >= 0) ::lseek(file_, 0, SEEK_END);
}

KernelLog::~KernelLog() {
  if (file_ >= 0) ::close(file_);
}

// Each read of /dev/kmsg is one record: "level,sequence,time,flags;message".
std::vector<std::string> KernelLog::messages() {
  std::array<char, 8192> record{};
  for (;;) {
    const ssize_t count = ::read(file_, record.data(), record.size());
    if (count < 0) {
      if (errno == EPIPE) continue;  // overwritten records: go on with the next
      break;
    }
    std::string text(record.data(), static_cast<std::size_t>(count));
    const auto start = text.find(';');
    const auto end = text.find('\n');
    // Keeps what lies between the semicolon and the first line feed, dropping any property lines
    // after it: "6,7,42,-;abc\n" has them at 8 and 12, which leaves 3 characters, "abc".
    seen_.push_back(text.substr(start + 1, end - start - 1));
  }
  return seen_;
}

// Looks once without waiting, at all messages since construction, as seen_ keeps those that
// earlier calls read.
bool KernelLog::contains(const std::string& text) {
  for (const std::string& message : messages()) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

// The shell applies the appended redirection to the last command of a list or pipeline. The status
// stays -1 if the pipe cannot be opened or the shell is ended by a signal.
Output run(const std::string& command) {
  Output output;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.text.append(buffer.data(), count);
  }
  const int status = ::pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

}  // namespace guest

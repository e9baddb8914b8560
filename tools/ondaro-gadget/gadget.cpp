#include "gadget.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/usb/ch9.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "instrument.h"
#include "protocol_facts.h"

namespace gadget {
namespace {

using namespace std::chrono_literals;

using protocol::facts;

// An FX2 without firmware: the chip's own ids and a BCD bcdDevice, which
// configfs needs (the chip's revision, 0xA0nn, is none).
inline constexpr DeviceIds fx2_loader{0x04B4, 0x8613, 0x0000, 0xFF};
// The signal that cuts a worker's blocking call short; its handler does nothing.
const int interrupt_signal = SIGRTMIN;

DeviceIds instrument_ids() {
  const auto bytes = sim::device_descriptor_bytes();
  auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
  };
  return {word(8), word(10), word(12), bytes[4]};
}

std::string hex16(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

bool is_out(std::uint8_t endpoint) { return (endpoint & USB_DIR_IN) == 0; }

}  // namespace

Events::Events(const std::filesystem::path& file) : file_(file) {}

void Events::write(const std::string& line) {
  const std::lock_guard hold(lock_);
  const int file = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(file, text.data(), text.size());
  ::close(file);
}

Worker::Worker(std::function<void(const std::atomic<bool>& stopping)> body) {
  static const bool handler_installed = [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked call fails with EINTR
    return sigaction(interrupt_signal, &action, nullptr) == 0;
  }();
  (void)handler_installed;
  thread_ = std::thread([this, body = std::move(body)] {
    body(stopping_);
    done_ = true;
  });
}

// The signal may come just before the worker blocks: it is sent until the worker ends.
void Worker::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  while (!done_) {
    pthread_kill(thread_.native_handle(), interrupt_signal);
    std::this_thread::sleep_for(5ms);
  }
  thread_.join();
}

Instrument::Instrument(Settings settings)
    : settings_(std::move(settings)),
      endpoints_(settings_.reply_pipe_first
                     ? std::array{facts.reply_endpoint, facts.data_endpoint, facts.command_endpoint}
                     : std::to_array(sim::pipe_endpoints)),
      events_(settings_.state / "events"),
      configfs_("ondaro", (settings_.state / "ffs").string()),
      function_((settings_.state / "ffs").string()),
      firmware_(settings_.firmware) {}

std::optional<std::string> Instrument::start() {
  if (settings_.udc.empty()) {
    const auto udc = first_udc();
    if (!udc) return "no USB device controller in /sys/class/udc (dummy_hcd or a board's own)";
    udc_ = *udc;
  } else {
    udc_ = settings_.udc;
  }
  const Speed speed = settings_.firmware.speed == sim::BusSpeed::full ? Speed::full : Speed::high;
  if (auto problem = configfs_.create(speed)) return problem;
  power_on();
  return present(stage_);
}

void Instrument::ask(Action action) {
  const std::lock_guard hold(lock_);
  ask_holding_lock(action);
}

void Instrument::ask_holding_lock(Action action) {
  actions_.push_back(action);
  changed_.notify_all();
}

std::optional<std::string> Instrument::run() {
  for (;;) {
    Action action;
    {
      std::unique_lock hold(lock_);
      changed_.wait(hold, [&] { return !actions_.empty(); });
      action = actions_.front();
      actions_.pop_front();
    }
    std::optional<std::string> problem;
    switch (action) {
      case Action::unplug:
        if (plugged_) leave();
        break;
      case Action::plug:
        if (!plugged_) {
          power_on();
          problem = present(stage_);
        }
        break;
      case Action::renumerate:
        // The host's control transfer that released the CPU ends first.
        std::this_thread::sleep_for(20ms);
        if (plugged_) leave();
        stage_ = Stage::instrument;
        problem = present(stage_);
        break;
      case Action::stop:
        if (plugged_) leave();
        configfs_.remove();
        return std::nullopt;
    }
    if (problem) {
      events_.write("failed " + *problem);
      if (plugged_) leave();
      configfs_.remove();
      return problem;
    }
  }
}

std::optional<std::string> Instrument::present(Stage stage) {
  const bool instrument = stage == Stage::instrument;
  if (auto problem = configfs_.set_ids(instrument ? instrument_ids() : fx2_loader)) return problem;
  const std::span<const std::uint8_t> endpoints =
      instrument ? std::span<const std::uint8_t>(endpoints_) : std::span<const std::uint8_t>();
  if (auto problem = function_.open(endpoints)) return problem;
  workers_.push_back(
      std::make_unique<Worker>([this](const auto& stopping) { serve_control(stopping); }));
  std::vector<std::size_t> out_pipes;
  for (std::size_t pipe = 0; pipe < endpoints.size(); ++pipe) {
    if (is_out(endpoints[pipe])) {
      out_pipes.push_back(pipe);
    } else {
      workers_.push_back(
          std::make_unique<Worker>([this](const auto& stopping) { give_replies(stopping); }));
    }
  }
  if (!out_pipes.empty()) {
    workers_.push_back(std::make_unique<Worker>(
        [this, out_pipes](const auto& stopping) { take_packets(out_pipes, stopping); }));
  }
  if (auto problem = configfs_.plug(udc_)) return problem;
  plugged_ = true;
  events_.write(std::string("plugged ") + (instrument ? "instrument" : "loader") + " " + udc_);
  return std::nullopt;
}

// Off the bus first, so that the host sees the device go while the workers still run.
void Instrument::leave() {
  configfs_.unplug();
  plugged_ = false;
  workers_.clear();
  function_.close();
  events_.write("unplugged");
}

void Instrument::power_on() {
  const std::lock_guard hold(lock_);
  firmware_ = sim::Firmware(settings_.firmware);
  reply_.reset();
  was_uploading_ = false;
  taking_ = true;
  if (settings_.firmware_in_eeprom) {
    stage_ = Stage::instrument;
  } else {
    // Without an EEPROM the FX2 comes up with its CPU held in reset.
    const std::uint8_t held = 1;
    firmware_.write_memory(facts.cpu_control_register, std::span(&held, 1));
    stage_ = Stage::loader;
  }
}

void Instrument::serve_control(const std::atomic<bool>& stopping) {
  static const char* const names[] = {"bind",  "unbind",  "enable", "disable",
                                      "setup", "suspend", "resume"};
  std::array<usb_functionfs_event, 8> events{};
  while (!stopping) {
    const ssize_t count = ::read(function_.ep0(), events.data(), sizeof events);
    if (count < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(10ms);
      continue;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) / sizeof events[0]; ++i) {
      const usb_functionfs_event& event = events[i];
      if (event.type == FUNCTIONFS_SETUP) {
        answer_setup(event.u.setup);
      } else if (event.type < std::size(names)) {
        events_.write(names[event.type]);
      }
    }
  }
}

// The loader request in both stages, as the chip answers it by itself; any
// other request stalls (FunctionFS stalls ep0 on a transfer in the wrong direction).
void Instrument::answer_setup(const usb_ctrlrequest& setup) {
  const int ep0 = function_.ep0();
  const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
  const bool vendor = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR;
  const std::uint16_t address = le16toh(setup.wValue);
  const std::uint16_t length = le16toh(setup.wLength);
  if (!vendor || setup.bRequest != facts.firmware_load_request) {
    events_.write("stalled request " + hex16(setup.bRequestType << 8 | setup.bRequest));
    if (in) {
      [[maybe_unused]] const ssize_t ignored = ::read(ep0, nullptr, 0);
    } else {
      [[maybe_unused]] const ssize_t ignored = ::write(ep0, nullptr, 0);
    }
    return;
  }
  if (in) {
    std::vector<std::uint8_t> bytes(length);
    {
      const std::lock_guard hold(lock_);
      const auto& memory = firmware_.memory();
      const std::size_t count = std::min<std::size_t>(length, memory.size() - address);
      std::copy_n(memory.begin() + address, count, bytes.begin());
      bytes.resize(count);
    }
    [[maybe_unused]] const ssize_t written = ::write(ep0, bytes.data(), bytes.size());
    events_.write("ram read " + hex16(address) + " " + std::to_string(bytes.size()));
    return;
  }
  {
    const std::lock_guard hold(lock_);
    if (settings_.unplug_after_loads != 0 && ++loads_ == settings_.unplug_after_loads) {
      // Unplugged in the middle of this request: the host never sees it end.
      events_.write("unplug during load " + hex16(address));
      ask_holding_lock(Action::unplug);
      return;
    }
  }
  std::vector<std::uint8_t> data(length);
  const ssize_t count = ::read(ep0, data.data(), data.size());
  if (count < 0) return;
  data.resize(static_cast<std::size_t>(count));
  const std::lock_guard hold(lock_);
  const bool was_held = firmware_.cpu_held();
  firmware_.write_memory(address, data);
  events_.write("ram " + hex16(address) + " " + std::to_string(data.size()));
  if (was_held && !firmware_.cpu_held()) {
    dump("ram.bin", firmware_.memory());
    events_.write("released");
    ask_holding_lock(Action::renumerate);
  }
}

// The packets of every OUT pipe through one AIO context, in the order in which
// the host sent them (FunctionFS completes asynchronous reads in order): a
// command is never taken before the samples sent ahead of it. One packet a
// read, as the firmware finds them in its endpoint buffers.
void Instrument::take_packets(const std::vector<std::size_t>& pipes,
                              const std::atomic<bool>& stopping) {
  aio_context_t context = 0;
  if (::syscall(SYS_io_setup, pipes.size(), &context) != 0) {
    events_.write("failed io_setup: " + std::string(std::strerror(errno)));
    return;
  }
  for (const std::size_t pipe : pipes) {
    if (std::ranges::count(settings_.stalled_pipes, pipe) == 0) continue;
    // Writing to an OUT endpoint halts it, once the host has configured the device.
    std::uint8_t none = 0;
    while (!stopping && ::write(function_.endpoint(pipe), &none, 0) < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(5ms);
    }
    events_.write("halted pipe " + std::to_string(pipe));
  }
  const std::size_t packet = settings_.firmware.speed == sim::BusSpeed::full ? 64 : 512;
  std::vector<std::vector<std::uint8_t>> buffers(pipes.size(), std::vector<std::uint8_t>(packet));
  std::vector<iocb> blocks(pipes.size());
  std::vector<bool> queued(pipes.size(), false);
  while (!stopping) {
    const bool taking = [&] {
      const std::lock_guard hold(lock_);
      return taking_;
    }();
    for (std::size_t i = 0; i < pipes.size() && taking; ++i) {
      // A pipe that never takes a packet: the host's writes on it wait (NAK).
      if (queued[i] || std::ranges::count(settings_.nak_pipes, pipes[i]) != 0) continue;
      blocks[i] = {};
      blocks[i].aio_data = i;
      blocks[i].aio_lio_opcode = IOCB_CMD_PREAD;
      blocks[i].aio_fildes = static_cast<std::uint32_t>(function_.endpoint(pipes[i]));
      blocks[i].aio_buf = reinterpret_cast<std::uintptr_t>(buffers[i].data());
      blocks[i].aio_nbytes = packet;
      iocb* one[] = {&blocks[i]};
      // Refused while the host has not configured the device.
      queued[i] = ::syscall(SYS_io_submit, context, 1, one) == 1;
    }
    std::array<io_event, 4> done{};
    timespec wait{0, 20'000'000};
    const long count = ::syscall(SYS_io_getevents, context, 1, done.size(), done.data(), &wait);
    for (long k = 0; k < count; ++k) {
      const std::size_t i = done[k].data;
      queued[i] = false;
      if (done[k].res < 0) continue;  // the host went: the read is submitted again
      const std::lock_guard hold(lock_);
      if (!taking_) continue;  // a packet after the unplug's trigger: never seen
      firmware_.receive(endpoints_[pipes[i]],
                        std::span(buffers[i].data(), static_cast<std::size_t>(done[k].res)));
      after_receive(pipes[i], static_cast<std::size_t>(done[k].res));
    }
  }
  ::syscall(SYS_io_destroy, context);
}

// Holding the lock. What the packet made the firmware model do.
void Instrument::after_receive(std::size_t pipe, std::size_t count) {
  const std::uint8_t endpoint = endpoints_[pipe];
  if (endpoint == facts.data_endpoint) {
    samples_ += count;
    if (settings_.unplug_after_samples != 0 && samples_ >= settings_.unplug_after_samples &&
        samples_ - count < settings_.unplug_after_samples) {
      events_.write("unplug during upload " + std::to_string(samples_));
      taking_ = false;
      ask_holding_lock(Action::unplug);
    }
  }
  std::array<std::uint8_t, 64> reply{};
  const std::uint32_t length = firmware_.send(facts.reply_endpoint, reply);
  if (length > 0) {
    reply_.emplace(reply.begin(), reply.begin() + length);
    changed_.notify_all();
  }
  if (was_uploading_ && !firmware_.uploading()) {
    dump("waveform.bin", firmware_.waveform());
    events_.write("waveform " + std::to_string(firmware_.waveform().size()) + " after " +
                  std::to_string(firmware_.status_queries()) + " status queries");
  }
  if (!was_uploading_ && firmware_.uploading()) events_.write("upload");
  was_uploading_ = firmware_.uploading();
}

void Instrument::give_replies(const std::atomic<bool>& stopping) {
  const std::size_t pipe =
      std::ranges::find(endpoints_, facts.reply_endpoint) - std::begin(endpoints_);
  const int file = function_.endpoint(pipe);
  if (std::ranges::count(settings_.stalled_pipes, pipe) != 0) {
    // Reading from an IN endpoint halts it.
    std::uint8_t none = 0;
    while (!stopping && ::read(file, &none, 0) < 0 && errno == EINTR) {
    }
    events_.write("halted pipe " + std::to_string(pipe));
  }
  while (!stopping) {
    std::vector<std::uint8_t> reply;
    {
      std::unique_lock hold(lock_);
      if (!changed_.wait_for(hold, 50ms, [&] { return reply_.has_value(); })) continue;
      reply = std::move(*reply_);
      reply_.reset();
    }
    if (settings_.reply_length) reply.resize(*settings_.reply_length);
    // Waits for the host to read it; a reply that the host never reads stays in line.
    while (!stopping && ::write(file, reply.data(), reply.size()) < 0 && errno == EINTR) {
    }
  }
}

void Instrument::dump(const std::string& name, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path file = settings_.state / name;
  const std::filesystem::path part = settings_.state / (name + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::rename(part, file);
}

}  // namespace gadget

// The instrument's firmware as the libraries meet it: the command protocol on
// the bulk endpoints, the waveform it gathers and plays, and the FX2's memory
// with its CPU control register. It knows endpoints, not pipe indexes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "options.h"
#include "protocol_facts.h"
#include "steady_clock.h"

namespace sim {

inline constexpr std::size_t memory_size = 65536;

enum class StartForm { full, compact };

// What the generator is doing with the waveform it holds.
struct Playback {
  bool playing = false;
  bool repeat = false;
  StartForm form = StartForm::full;
  std::uint8_t time_base = 0;  // full start command only
  std::uint16_t reload = 0;
  std::array<std::uint8_t, 2> extra{};  // bytes 3 and 4 of a compact start command
};

struct MemoryWrite {
  std::uint16_t address;
  std::vector<std::uint8_t> bytes;
  bool cpu_held;  // at the moment of the write
};

class Firmware {
 public:
  using Clock = drivers::SteadyClock;

  explicit Firmware(const Options& options);

  // Bulk OUT: the bytes taken (all of them, or 0 on an IN or unknown endpoint).
  std::uint32_t receive(std::uint8_t endpoint, std::span<const std::uint8_t> data);
  // Bulk IN: the bytes of the pending reply copied into `buffer`, 0 when none.
  std::uint32_t send(std::uint8_t endpoint, std::span<std::uint8_t> buffer);
  // The firmware-load request (0xA0): writes RAM, or the CPU control register.
  std::uint32_t write_memory(std::uint16_t address, std::span<const std::uint8_t> bytes);

  Options& options() { return options_; }
  const Options& options() const { return options_; }

  // The sample bytes of the last completed upload, and those of one under way.
  const std::vector<std::uint8_t>& waveform() const { return waveform_; }
  bool uploading() const { return uploading_; }
  const Playback& playback() const { return playback_; }

  // Status queries are counted, not kept: a wait for ready asks thousands of times a second.
  std::uint64_t status_queries() const { return status_queries_; }

  const std::array<std::uint8_t, memory_size>& memory() const { return memory_; }
  // Every write to memory since keep_memory_writes(true); none are kept before.
  void keep_memory_writes(bool keep) { keep_memory_writes_ = keep; }
  const std::vector<MemoryWrite>& memory_writes() const { return memory_writes_; }
  bool cpu_held() const { return cpu_held_; }

 private:
  void take_command(std::span<const std::uint8_t> packet);
  void take_samples(std::span<const std::uint8_t> data);
  void take_start(std::span<const std::uint8_t> packet);
  void set_reply(std::span<const std::uint8_t> reply);
  void finish_upload();
  bool busy() const;

  Options options_;
  std::array<std::uint8_t, protocol::facts.reply_packet_size> reply_{};
  std::uint32_t reply_length_ = 0;
  Clock::time_point busy_until_{};
  std::vector<std::uint8_t> gathering_;
  std::vector<std::uint8_t> waveform_;
  bool uploading_ = false;
  Playback playback_;
  std::uint64_t status_queries_ = 0;
  std::array<std::uint8_t, memory_size> memory_{};
  bool keep_memory_writes_ = false;
  std::vector<MemoryWrite> memory_writes_;
  bool cpu_held_ = false;
};

}  // namespace sim

/*
 * Models the instrument's side of the bulk protocol as a small state machine. Command packets
 * start and end uploads, control playback or load a reply, and data packets add samples to the
 * upload under way. A single reply slot links a query to the next `send`, so a later query
 * overwrites an answer not yet read. Memory writes take a separate path, which also sets the CPU
 * hold state.
 */
#include "firmware.h"

#include <algorithm>

namespace sim {
namespace {

using protocol::facts;

}  // namespace

Firmware::Firmware(const Options& options) : options_(options) {}

std::uint32_t Firmware::receive(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  if (data.empty()) return 0;
  if (endpoint == facts.command_endpoint) {
    take_command(data);
  } else if (endpoint == facts.data_endpoint) {
    take_samples(data);
  } else {
    return 0;
  }
  return static_cast<std::uint32_t>(data.size());
}

std::uint32_t Firmware::send(std::uint8_t endpoint, std::span<std::uint8_t> buffer) {
  // One read uses up the reply: `reply_length_` drops to 0 even if the buffer was too short, and
  // the remainder is gone.
  if (endpoint != facts.reply_endpoint || reply_length_ == 0) return 0;
  auto count = std::min<std::size_t>(reply_length_, buffer.size());
  std::copy_n(reply_.begin(), count, buffer.begin());
  reply_length_ = 0;
  return static_cast<std::uint32_t>(count);
}

std::uint32_t Firmware::write_memory(std::uint16_t address, std::span<const std::uint8_t> bytes) {
  // Cuts a write at the end of memory: 4 bytes at 0xFFFE store 2, since 65536 - 65534 = 2.
  auto count = std::min<std::size_t>(bytes.size(), memory_size - address);
  std::copy_n(bytes.begin(), count, memory_.begin() + address);
  // Logged before `cpu_held_` is updated, so a write that releases the CPU is still recorded as
  // made under hold.
  if (keep_memory_writes_) {
    memory_writes_.push_back({address, {bytes.begin(), bytes.begin() + count}, cpu_held_});
  }
  // The register may lie anywhere in the block: 2 bytes starting just below it count too, while an
  // empty write never does.
  if (address <= facts.cpu_control_register && facts.cpu_control_register < address + count) {
    cpu_held_ = (memory_[facts.cpu_control_register] & 1) != 0;
  }
  return static_cast<std::uint32_t>(count);
}

// `receive` turns empty packets away, so `packet[0]` exists.
void Firmware::take_command(std::span<const std::uint8_t> packet) {
  switch (packet[0]) {
    case facts.upload_marker_code:
      if (uploading_) {
        finish_upload();
      } else {
        gathering_.clear();
        uploading_ = true;
      }
      break;
    case facts.start_once_code:
    case facts.start_repeat_code:
      take_start(packet);
      break;
    case facts.stop_code:
      playback_.playing = false;
      break;
    case facts.bus_speed_query_code: {
      const std::uint8_t speed =
          options_.speed == BusSpeed::full ? facts.full_speed_reply : facts.high_speed_reply;
      set_reply(std::span(&speed, 1));
      break;
    }
    case facts.version_query_code:
      set_reply(std::span(reinterpret_cast<const std::uint8_t*>(options_.version.data()),
                          options_.version.size()));
      break;
    case facts.status_query_code: {
      ++status_queries_;
      const std::uint8_t status = busy() ? 0 : options_.status;
      set_reply(std::span(&status, 1));
      break;
    }
    default:
      break;  // unknown commands are ignored, as the firmware does
  }
}

// Samples outside an upload are dropped, yet they restart the busy time like any others.
void Firmware::take_samples(std::span<const std::uint8_t> data) {
  if (uploading_) gathering_.insert(gathering_.end(), data.begin(), data.end());
  if (options_.busy_forever || options_.busy_ms > 0) {
    busy_until_ = Clock::now() + std::chrono::milliseconds(options_.busy_ms);
  }
}

// A start also closes an open upload, so the second marker may be left out.
void Firmware::take_start(std::span<const std::uint8_t> packet) {
  if (uploading_) finish_upload();
  Playback next;
  next.playing = true;
  next.repeat = packet[0] == facts.start_repeat_code;
  // Bytes beyond a short packet read as 0. The reload value comes low byte first: 0x34, 0x12 give
  // 0x1234.
  auto byte = [&](std::size_t i) -> std::uint8_t { return i < packet.size() ? packet[i] : 0; };
  if (packet.size() >= facts.full_start_command_size) {
    next.form = StartForm::full;
    next.time_base = byte(1);
    next.reload = static_cast<std::uint16_t>(byte(2) | byte(3) << 8);
  } else {
    next.form = StartForm::compact;
    next.reload = static_cast<std::uint16_t>(byte(1) | byte(2) << 8);
    next.extra = {byte(3), byte(4)};
  }
  playback_ = next;
}

// The option sets the length sent, not the reply: with a length of 8, a one-byte status goes out
// with seven zeros after it, and a longer version text is cut to 8.
void Firmware::set_reply(std::span<const std::uint8_t> reply) {
  if (!options_.reply_length) return;
  reply_.fill(0);
  std::copy_n(reply.begin(), std::min(reply.size(), reply_.size()), reply_.begin());
  reply_length_ = *options_.reply_length;
}

void Firmware::finish_upload() {
  waveform_ = gathering_;
  uploading_ = false;
}

bool Firmware::busy() const { return options_.busy_forever || Clock::now() < busy_until_; }

}  // namespace sim

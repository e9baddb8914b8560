#pragma once
// The channel between the server and an instrument's worker process: frames of
// a 32-bit little-endian length and that many bytes, over a socketpair. A
// request is its operation, its link and its body; the reply is one frame.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "instrument_links.h"

namespace server {

enum class WorkerOperation : std::uint8_t {
  execute = 1,   // body: the program message; reply: the response message
  status_byte,   // reply: one byte
  device_clear,  // reply: empty
  close_link,    // reply: empty
  identity,      // reply: the *IDN? answer
  stop_output,   // reply: empty
  memory_lost,   // reply: empty; the link was open when an earlier worker was lost
};

// The longest frame either side takes: a message at its largest, and room.
inline constexpr std::size_t longest_frame = 64u << 20;

// False when the peer is gone.
bool write_frame(int fd, std::string_view payload);
// Nullopt when the peer is gone, the frame is longer than longest_frame or
// the socket's time limit (limit_reads) passed while waiting for it.
std::optional<std::string> read_frame(int fd);
bool limit_reads(int fd, std::chrono::milliseconds limit);

std::string request_frame(WorkerOperation operation, LinkId link, std::string_view body);

// The worker's side: serves requests on `fd` until the server closes it.
// `clock` and `volts` are the texts of --clock and --volts, empty when not given.
int run_worker(int fd, const std::string& model, const std::string& device,
               const std::string& clock, const std::string& volts);

}  // namespace server

#include "worker_channel.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>

#include "exports.h"
#include "instrument_session.h"
#include "models.h"

namespace server {
namespace {

// Whole frames in as few system calls as they take: the header and the
// payload in one sendmsg, each read with MSG_WAITALL.
bool send_all(int fd, iovec* parts, std::size_t count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    while (count > 0 && static_cast<std::size_t>(sent) >= parts->iov_len) {
      sent -= static_cast<ssize_t>(parts->iov_len);
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + sent;
      parts->iov_len -= static_cast<std::size_t>(sent);
    }
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, data, size, MSG_WAITALL);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the peer is gone, or the socket's time limit passed
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// How long a reader polls for a frame before it sleeps. The other side mostly
// answers within microseconds, while waking a sleeping process costs tens of
// them (more on a virtual machine): polling first saves that wake-up on each
// turn of a busy link, and costs each side at most this long of a processor
// after a frame.
constexpr auto polling_before_sleep = std::chrono::microseconds(200);

// The first bytes that come, polled for, then waited for.
ssize_t receive_first(int fd, std::string& frame) {
  const auto until = std::chrono::steady_clock::now() + polling_before_sleep;
  ssize_t got = 0;
  do {
    got = recv(fd, frame.data(), frame.size(), MSG_DONTWAIT);
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return got;
  } while (std::chrono::steady_clock::now() < until);
  do {
    got = recv(fd, frame.data(), frame.size(), 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

bool write_frame(int fd, std::string_view payload) {
  if (payload.size() > longest_frame) return false;
  const auto length = static_cast<std::uint32_t>(payload.size());
  char header[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                    static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
  iovec parts[2] = {{header, 4}, {const_cast<char*>(payload.data()), payload.size()}};
  return send_all(fd, parts, payload.empty() ? 1 : 2);
}

// The two sides take turns, a request then its reply, so that no byte of a
// later frame waits behind this one: a first read of whatever has come takes
// the header and, for a short frame, the whole payload with it.
std::optional<std::string> read_frame(int fd) {
  std::string frame(4096, '\0');
  const ssize_t got = receive_first(fd, frame);
  if (got <= 0) return std::nullopt;
  auto have = static_cast<std::size_t>(got);
  if (have < 4 && !read_all(fd, frame.data() + have, 4 - have)) return std::nullopt;
  have = std::max<std::size_t>(have, 4);
  const auto* header = reinterpret_cast<const unsigned char*>(frame.data());
  const std::uint32_t length =
      header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (length > longest_frame || have > 4 + std::size_t{length}) return std::nullopt;
  frame.resize(4 + std::size_t{length});
  if (!read_all(fd, frame.data() + have, frame.size() - have)) return std::nullopt;
  frame.erase(0, 4);
  return frame;
}

bool limit_reads(int fd, std::chrono::milliseconds limit) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit);
  timeval wait{static_cast<time_t>(whole.count()),
               static_cast<suseconds_t>((limit - whole).count() * 1000)};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

std::string request_frame(WorkerOperation operation, LinkId link, std::string_view body) {
  std::string frame(5, '\0');
  frame[0] = static_cast<char>(operation);
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(link >> (8 * i));
  frame += body;
  return frame;
}

int run_worker(int fd, const std::string& model_name, const std::string& device,
               const std::string& clock, const std::string& volts) {
  const ondactl::Model& model = ondactl::model_named(model_name);
  ondactl::Exports exports;
  std::optional<SampleClock> sample_clock;
  std::optional<OutputLevels> levels;
  try {
    if (!clock.empty()) sample_clock.emplace(clock, model);
    if (!volts.empty()) levels.emplace(volts);
    exports = ondactl::load_exports(model.library);
    ondactl::check_port_name(exports, device);
  } catch (const std::exception& error) {
    std::cerr << "ondaro-server: " << error.what() << '\n';
    return 1;
  }
  InstrumentSession session(exports, model, device, std::move(sample_clock), std::move(levels));
  while (const auto request = read_frame(fd)) {
    if (request->size() < 5) return 1;
    const auto operation = static_cast<WorkerOperation>((*request)[0]);
    LinkId link = 0;
    for (int i = 0; i < 4; ++i)
      link |= static_cast<LinkId>(static_cast<unsigned char>((*request)[1 + i])) << (8 * i);
    const std::string_view body = std::string_view(*request).substr(5);
    std::string reply;
    switch (operation) {
      case WorkerOperation::execute:
        reply = session.execute(link, body);
        break;
      case WorkerOperation::status_byte:
        reply.assign(1, static_cast<char>(session.status_byte(link)));
        break;
      case WorkerOperation::device_clear:
        session.device_clear(link);
        break;
      case WorkerOperation::close_link:
        session.close_link(link);
        break;
      case WorkerOperation::identity:
        reply = session.identity();
        break;
      case WorkerOperation::stop_output:
        session.stop_output();
        break;
      case WorkerOperation::memory_lost:
        session.memory_lost(link);
        break;
      default:
        return 1;
    }
    if (!write_frame(fd, reply)) return 1;
  }
  return 0;
}

}  // namespace server

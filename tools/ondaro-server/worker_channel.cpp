#include "worker_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline,
              bool limited) {
  while (size > 0) {
    int wait = -1;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, wait);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool write_frame(int fd, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  const char header[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                          static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
  return payload.size() <= longest_frame && write_all(fd, header, 4) &&
         write_all(fd, payload.data(), payload.size());
}

std::optional<std::string> read_frame(int fd, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  unsigned char header[4];
  if (!read_all(fd, reinterpret_cast<char*>(header), 4, deadline, timeout_ms >= 0))
    return std::nullopt;
  const std::uint32_t length =
      header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (length > longest_frame) return std::nullopt;
  std::string payload(length, '\0');
  if (!read_all(fd, payload.data(), length, deadline, timeout_ms >= 0)) return std::nullopt;
  return payload;
}

std::string request_frame(WorkerOperation operation, LinkId link, std::string_view body) {
  std::string frame(5, '\0');
  frame[0] = static_cast<char>(operation);
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(link >> (8 * i));
  frame += body;
  return frame;
}

int run_worker(int fd, const std::string& model_name, const std::string& device) {
  const ondactl::Model& model = ondactl::model_named(model_name);
  ondactl::Exports exports;
  try {
    exports = ondactl::load_exports(model.library);
  } catch (const std::exception& error) {
    std::cerr << "ondaro-server: " << error.what() << '\n';
    return 1;
  }
  InstrumentSession session(exports, model, device);
  while (const auto request = read_frame(fd, -1)) {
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
      default:
        return 1;
    }
    if (!write_frame(fd, reply)) return 1;
  }
  return 0;
}

}  // namespace server

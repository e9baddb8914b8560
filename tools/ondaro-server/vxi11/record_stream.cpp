/*
 * Cuts a TCP byte stream into RPC records and writes records back to it. receive() reads a header
 * and then its fragment, both through read_exactly(), until a header with the top bit set ends the
 * record; send() does the reverse with a single fragment. Each transfer polls first, so the code
 * works on a non-blocking socket and a silent peer ends in a time-out. The socket stays the
 * caller's: nothing here closes it.
 */
#include "record_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace rpc {
namespace {

constexpr std::uint32_t last_fragment = 0x80000000u;

// Waits for the socket to become ready for `events`; false on a time-out.
bool wait_for(int socket, short events, std::chrono::milliseconds wait) {
  pollfd entry{socket, events, 0};
  // A wait of zero becomes poll's -1, which has no limit; this is how an idle wait of zero lasts
  // for ever.
  const int timeout = wait.count() > 0 ? static_cast<int>(wait.count()) : -1;
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // the next call reports the failure
  }
}

}  // namespace

RecordStream::RecordStream(int socket, std::size_t max_record, std::chrono::milliseconds patience)
    : socket_(socket), max_record_(max_record), patience_(patience) {}

RecordStream::Read RecordStream::read_exactly(char* into, std::size_t size,
                                              std::chrono::milliseconds wait) {
  std::size_t done = 0;
  while (done < size) {
    if (!wait_for(socket_, POLLIN, wait)) return Read::timed_out;
    const ssize_t got = ::recv(socket_, into + done, size - done, 0);
    if (got == 0) return Read::closed;
    if (got < 0) {
      // EAGAIN means the readiness is gone again: the loop goes back to poll, keeping the bytes
      // already read.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Read::closed;
    }
    done += static_cast<std::size_t>(got);
  }
  return Read::done;
}

RecordStream::Received RecordStream::receive(std::string& record,
                                             std::chrono::milliseconds idle_wait) {
  record.clear();
  bool first = true;
  for (;;) {
    std::array<unsigned char, 4> header{};
    const Read read = read_exactly(reinterpret_cast<char*>(header.data()), header.size(),
                                   first ? idle_wait : patience_);
    if (read == Read::closed) return Received::closed;
    if (read == Read::timed_out) return first ? Received::idle : Received::stalled;
    first = false;
    const std::uint32_t word = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                               std::uint32_t{header[2]} << 8 | header[3];
    // A header of 80 00 00 2C gives a length of 44 and marks the last fragment.
    const std::size_t length = word & ~last_fragment;
    // The record never exceeds max_record_, so the subtraction cannot wrap. With a limit of 100
    // and 60 bytes held, a fragment of 41 is refused before the record grows.
    if (length > max_record_ - record.size()) return Received::too_long;
    const std::size_t start = record.size();
    record.resize(start + length);
    switch (read_exactly(record.data() + start, length, patience_)) {
      case Read::done:
        break;
      case Read::closed:
        return Received::closed;
      case Read::timed_out:
        return Received::stalled;
    }
    if (word & last_fragment) return Received::record;
  }
}

bool RecordStream::send(std::string_view record) {
  const auto word = static_cast<std::uint32_t>(record.size()) | last_fragment;
  std::string bytes;
  bytes.reserve(4 + record.size());
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(word >> shift));
  bytes.append(record);
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!wait_for(socket_, POLLOUT, patience_)) return false;
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE, which by default ends
    // the process.
    const ssize_t sent = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace rpc

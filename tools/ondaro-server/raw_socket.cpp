#include "raw_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "listeners.h"
#include "log.h"
#include "scpi/error_codes.h"
#include "scpi/error_queue.h"
#include "scpi/message_framer.h"
#include "scpi/program_parser.h"

namespace server {
namespace {

// How long a reply may wait for a client that does not read before its link is closed.
constexpr int send_limit_seconds = 10;

// Whether any unit of the message is a query, which waits for an answer.
bool asks(std::string_view message) {
  scpi::ProgramParser parser(message);
  while (!parser.at_end()) {
    const auto unit = parser.next();
    const auto* read = std::get_if<scpi::ProgramUnit>(&unit);
    if (read == nullptr) return false;
    if (read->query) return true;
  }
  return false;
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Closing with unread input would reset the link and lose the answer: the
// rest of what the client sends is read and dropped, for a second at most.
void let_the_answer_arrive(int client) {
  shutdown(client, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char dropped[65536];
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{client, POLLIN, 0};
    if (poll(&ready, 1, 100) < 0 && errno != EINTR) return;
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    if (recv(client, dropped, sizeof dropped, 0) <= 0) return;
  }
}

class RawSocket final : public Transport {
 public:
  RawSocket(std::vector<ServedInstrument>& instruments, const ServerOptions& options)
      : options_(options), most_clients_(instruments.size() * options.max_links + 64) {
    for (ServedInstrument& instrument : instruments) {
      std::uint16_t port = options.scpi_port == 0
                               ? 0
                               : static_cast<std::uint16_t>(options.scpi_port + instrument.index);
      for (const std::string& address : options.listen) {
        const int listener = open_listener(address, port);
        port = bound_port(listener);  // the others take the one a first any-port bind got
        instrument.scpi_port = port;
        listeners_.push_back(listener);
        log_line("instrument " + std::to_string(instrument.index) + " (" + instrument.device +
                 "): SCPI on " + address_text(address, port));
        threads_.emplace_back(
            [this, listener, &instrument] { accept_links(listener, instrument); });
      }
    }
  }

  ~RawSocket() override {
    {
      const std::lock_guard hold(mutex_);
      stopping_ = true;
      for (const int listener : listeners_) shutdown(listener, SHUT_RDWR);
      for (const int client : clients_) shutdown(client, SHUT_RDWR);
    }
    for (std::thread& thread : threads_) thread.join();
    std::unique_lock hold(mutex_);
    all_closed_.wait(hold, [this] { return clients_.empty(); });
    for (const int listener : listeners_) close(listener);
  }

 private:
  void accept_links(int listener, ServedInstrument& instrument) {
    while (true) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
          if (errno == EMFILE || errno == ENFILE)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          const std::lock_guard hold(mutex_);
          if (!stopping_) continue;
        }
        return;
      }
      const std::lock_guard hold(mutex_);
      if (stopping_) {
        close(client);
        return;
      }
      // Beyond every instrument's links and a few refusals under way, a
      // flood of connections gets no thread of its own.
      if (clients_.size() >= most_clients_) {
        close(client);
        continue;
      }
      clients_.insert(client);
      std::thread([this, client, &instrument] { serve(client, instrument); }).detach();
    }
  }

  void serve(int client, ServedInstrument& instrument) {
    const std::string peer = peer_text(client);
    timeval limit{send_limit_seconds, 0};
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // An answer is one send: out at once, not held for the ACK of the last one.
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (const auto link = instrument.links.open_link("raw socket", peer)) {
      converse(client, instrument, *link, peer);
      instrument.links.close_link(*link);
    } else {
      send_all(client, scpi::error_entry(scpi::errors::execution_error,
                                         "the instrument has its most links (" +
                                             std::to_string(options_.max_links) + "); try later") +
                           "\n");
    }
    // Out of the set before it is closed, so that a stop never shuts a reused number.
    const std::lock_guard hold(mutex_);
    clients_.erase(client);
    close(client);
    if (clients_.empty()) all_closed_.notify_all();
  }

  void converse(int client, ServedInstrument& instrument, LinkId link, const std::string& peer) {
    scpi::MessageFramer framer(largest_message(instrument.model));
    // The socket's own time limit measures idleness: no poll before each read.
    timeval idle{static_cast<time_t>(options_.idle_timeout.count()), 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    // On the stack: an idle link keeps only the pages its messages touched.
    std::array<char, 16384> chunk;
    const int quick_ack = 1;
    while (true) {
      const ssize_t got = recv(client, chunk.data(), chunk.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        log_line("link " + std::to_string(link) + " from " + peer + ": idle for " +
                 std::to_string(options_.idle_timeout.count()) + " s; closed");
        return;
      }
      if (got < 0) return;
      if (got == 0) {
        // The client's end of sending ends its last message, as VXI-11's END
        // does; the server's own stop ends none.
        if (stopping_) return;
        if (const auto last = framer.finish()) answer(client, instrument, link, *last);
        return;
      }
      // Each piece of a long message acknowledged at once: a client whose last
      // piece waits for that ACK (Nagle) would otherwise wait out the delayed ACK.
      setsockopt(client, IPPROTO_TCP, TCP_QUICKACK, &quick_ack, sizeof quick_ack);
      framer.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      if (framer.overflowed()) {
        log_line("link " + std::to_string(link) + " from " + peer +
                 ": a message beyond the largest one taken; closed");
        send_all(client, scpi::error_entry(scpi::errors::input_buffer_overrun,
                                           "a message longer than " +
                                               std::to_string(largest_message(instrument.model)) +
                                               " bytes; the link is closed") +
                             "\n");
        let_the_answer_arrive(client);
        return;
      }
      while (const auto message = framer.next()) {
        if (!answer(client, instrument, link, *message)) {
          log_line("link " + std::to_string(link) + " from " + peer +
                   ": the client does not read its answers; closed");
          return;
        }
      }
    }
  }

  // False when the answer could not be sent.
  static bool answer(int client, ServedInstrument& instrument, LinkId link,
                     const std::string& message) {
    const Execution execution =
        instrument.links.execute(link, message, std::chrono::milliseconds(0));
    switch (execution.result) {
      case ExecuteResult::done:
        return send_all(client, execution.reply);
      case ExecuteResult::locked:
        return !asks(message) ||
               send_all(client, scpi::error_entry(scpi::errors::execution_error,
                                                  "locked by another link; nothing was executed") +
                                    "\n");
      case ExecuteResult::worker_lost:
        return !asks(message) ||
               send_all(client, scpi::error_entry(scpi::errors::hardware_error,
                                                  "the instrument's worker was lost while "
                                                  "executing; it has been started again") +
                                    "\n");
      case ExecuteResult::link_gone:
        return false;
    }
    return false;
  }

  const ServerOptions& options_;
  const std::size_t most_clients_;
  std::mutex mutex_;
  std::condition_variable all_closed_;
  std::atomic<bool> stopping_ = false;
  std::vector<int> listeners_;
  std::set<int> clients_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<Transport> start_raw_socket(std::vector<ServedInstrument>& instruments,
                                            const ServerOptions& options) {
  return std::make_unique<RawSocket>(instruments, options);
}

}  // namespace server

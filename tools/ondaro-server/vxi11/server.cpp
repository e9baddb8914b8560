#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "../listeners.h"
#include "channels.h"
#include "record_stream.h"

namespace vxi11 {
namespace {

// The longest record a client may send: one device_write of max_data bytes
// with its call header and credentials.
constexpr std::size_t max_record = max_data + 4096;

// Sockets on every address, all at one port (the first one's when `port` is 0).
std::vector<int> listen_on_all(const std::vector<std::string>& addresses, std::uint16_t& port) {
  std::vector<int> listeners;
  try {
    for (const std::string& address : addresses) {
      listeners.push_back(server::open_listener(address, port));
      port = server::bound_port(listeners.back());
    }
  } catch (...) {
    for (const int listener : listeners) ::close(listener);
    throw;
  }
  return listeners;
}

// Registers the core channel's TCP port with rpcbind for one transport
// ("tcp" or "tcp6"), as any address of that family.
bool register_port(const char* netid, std::uint16_t port) {
  netconfig* transport = ::getnetconfigent(netid);
  if (!transport) return false;
  sockaddr_storage address{};
  socklen_t size = 0;
  if (std::strcmp(netid, "tcp6") == 0) {
    auto& any = reinterpret_cast<sockaddr_in6&>(address);
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    any.sin6_addr = in6addr_any;
    size = sizeof any;
  } else {
    auto& any = reinterpret_cast<sockaddr_in&>(address);
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    size = sizeof any;
  }
  netbuf buffer{size, size, &address};
  const bool registered = ::rpcb_set(core_program, core_version, transport, &buffer);
  ::freenetconfigent(transport);
  return registered;
}

}  // namespace

struct Server::Connection {
  int socket = -1;
  std::atomic<bool> finished{false};
  std::thread thread;
};

Server::Server(std::vector<ServedInstrument> instruments, ServerOptions options)
    : options_(std::move(options)) {
  core_port_ = options_.core_port;
  core_listeners_ = listen_on_all(options_.listen, core_port_);
  try {
    abort_listeners_ = listen_on_all(options_.listen, abort_port_);
  } catch (...) {
    for (const int listener : core_listeners_) ::close(listener);
    throw;
  }
  links_ = std::make_unique<CoreLinks>(std::move(instruments), abort_port_, options_.log);
  if (options_.register_with_rpcbind) {
    bool any_ipv4 = false;
    bool any_ipv6 = false;
    for (const std::string& address : options_.listen) {
      (address.find(':') == std::string::npos ? any_ipv4 : any_ipv6) = true;
    }
    // A registration left by a server that did not end cleanly would refuse ours.
    ::rpcb_unset(core_program, core_version, nullptr);
    registered_ = (!any_ipv4 || register_port("tcp", core_port_)) &&
                  (!any_ipv6 || register_port("tcp6", core_port_));
    if (!registered_ && options_.log) {
      options_.log("vxi11: no rpcbind took the core channel's port " + std::to_string(core_port_) +
                   ": clients that ask rpcbind for it (TCPIP::HOST::INSTR) will not find it");
    }
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { accept_connections(); });
}

Server::~Server() {
  stopping_ = true;
  links_->stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto woken = ::write(wake_, &one, sizeof one);
  acceptor_.join();
  {
    std::lock_guard hold(connections_mutex_);
    for (const auto& connection : connections_) ::shutdown(connection->socket, SHUT_RDWR);
  }
  // No new connection comes now: the list is joined without its lock, which
  // the connections' own ends do not take.
  for (const auto& connection : connections_) connection->thread.join();
  for (const auto& connection : connections_) ::close(connection->socket);
  if (registered_) ::rpcb_unset(core_program, core_version, nullptr);
  for (const int listener : core_listeners_) ::close(listener);
  for (const int listener : abort_listeners_) ::close(listener);
  ::close(wake_);
}

void Server::accept_connections() {
  std::vector<pollfd> watched;
  for (const int listener : core_listeners_) watched.push_back({listener, POLLIN, 0});
  for (const int listener : abort_listeners_) watched.push_back({listener, POLLIN, 0});
  watched.push_back({wake_, POLLIN, 0});
  while (!stopping_) {
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
      if (watched[i].revents & POLLIN) accept_one(watched[i].fd, i < core_listeners_.size());
    }
  }
}

void Server::accept_one(int listener, bool core) {
  const int socket = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (socket < 0) return;
  std::lock_guard hold(connections_mutex_);
  reap_finished();
  if (connections_.size() >= options_.max_connections) {
    if (options_.log) {
      options_.log("vxi11: " + server::peer_text(socket) + " refused: already " +
                   std::to_string(options_.max_connections) + " connections");
    }
    ::close(socket);
    return;
  }
  // A reply goes out in one send: the tail of a long one must not wait for the
  // client's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto& connection = *connections_.emplace_back(std::make_unique<Connection>());
  connection.socket = socket;
  connection.thread = std::thread([this, &connection, core] {
    serve(connection, core);
    connection.finished = true;
  });
}

void Server::reap_finished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      ::close((*it)->socket);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::serve(Connection& connection, bool core) {
  rpc::RecordStream stream(connection.socket, max_record, options_.patience);
  CoreChannel core_channel(*links_, server::peer_text(connection.socket));
  AbortChannel abort_channel(*links_);
  rpc::Program& program = core ? static_cast<rpc::Program&>(core_channel) : abort_channel;
  std::string record;
  while (!stopping_) {
    if (stream.receive(record, options_.idle_timeout) != rpc::RecordStream::Received::record) break;
    const auto reply = rpc::answer_record(record, program);
    if (!reply || !stream.send(*reply)) break;
  }
  // The socket stays open until the connection is reaped, so that its number
  // is not taken again while the server may still shut it down.
  ::shutdown(connection.socket, SHUT_RDWR);
}

}  // namespace vxi11

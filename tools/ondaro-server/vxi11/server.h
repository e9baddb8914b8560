#pragma once
// The VXI-11 server: the core and abort channels on TCP, on every listening
// address, a thread for each connection (a link that waits for the lock or
// for a long upload stalls no other), the core channel registered with the
// host's rpcbind so that clients find its port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_links.h"

namespace vxi11 {

struct ServerOptions {
  std::vector<std::string> listen{"127.0.0.1"};  // numeric IPv4 and IPv6 addresses
  std::uint16_t core_port = 0;                   // 0: any free port; rpcbind tells it
  // A connection that sends nothing for this long is closed (zero: never).
  std::chrono::milliseconds idle_timeout{0};
  // How long a client may leave a record half sent, or a reply unread.
  std::chrono::milliseconds patience{30000};
  std::size_t max_connections = 256;
  bool register_with_rpcbind = true;
  CoreLinks::Log log;
};

class Server {
 public:
  // Listens, registers, and serves until destroyed. Throws
  // std::runtime_error naming the address it could not listen on.
  Server(std::vector<ServedInstrument> instruments, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t core_port() const { return core_port_; }
  std::uint16_t abort_port() const { return abort_port_; }
  // True when the host's rpcbind took the core channel's port.
  bool registered() const { return registered_; }

 private:
  struct Connection;
  void accept_connections();
  void accept_one(int listener, bool core);
  void serve(Connection& connection, bool core);
  void reap_finished();  // connections_mutex_ held

  ServerOptions options_;
  std::vector<int> core_listeners_;
  std::vector<int> abort_listeners_;
  std::uint16_t core_port_ = 0;
  std::uint16_t abort_port_ = 0;
  bool registered_ = false;
  std::unique_ptr<CoreLinks> links_;
  int wake_ = -1;  // an eventfd that ends the accepting thread's poll
  std::atomic<bool> stopping_{false};
  std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace vxi11

#pragma once
// Listening TCP sockets on the operator's addresses (IPv4 or IPv6, numeric).

#include <cstdint>
#include <string>

namespace server {

// A socket listening on address:port (port 0: a free one); throws
// std::runtime_error naming the address when it cannot.
int open_listener(const std::string& address, std::uint16_t port);
std::uint16_t bound_port(int listener);
// "127.0.0.1:5025", "[::1]:5025".
std::string address_text(const std::string& address, std::uint16_t port);
// The peer of an accepted socket, as address_text shows it.
std::string peer_text(int socket);

}  // namespace server

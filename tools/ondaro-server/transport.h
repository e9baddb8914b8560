#pragma once
// What every transport (raw SCPI socket, HTTP, ...) is started with, and how
// main.cpp lists them: each a module that starts from the served instruments
// and the options, and stops when its object is destroyed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument_links.h"

namespace server {

struct ServedInstrument {
  InstrumentLinks& links;
  std::string device;
  std::string model;
  std::size_t index;            // k: the k-th --device, served on the k-th ports
  std::uint16_t scpi_port = 0;  // the raw socket's, once it listens
};

struct ServerOptions {
  std::vector<std::string> listen{"127.0.0.1"};
  std::uint16_t scpi_port = 5025;  // 0: any free port, as the log tells
  std::uint16_t http_port = 8080;
  std::size_t max_links = 32;
  std::chrono::seconds idle_timeout{0};  // 0: never
  bool stop_on_exit = false;
  bool vxi11 = true;  // --no-vxi11
  bool mdns = true;   // --no-mdns
  std::optional<std::string>
      web_password;  // from --web-password-file; none: the panel is read-only
};

class Transport {
 public:
  virtual ~Transport() = default;  // stops serving; returns once every link is closed
};

struct TransportModule {
  const char* name;
  // Nullptr when the options leave it out; throws std::runtime_error when it cannot listen.
  std::unique_ptr<Transport> (*start)(std::vector<ServedInstrument>& instruments,
                                      const ServerOptions& options);
};

// The largest program message a link of `model` takes: its most samples as
// text (the widest form a client sends, a decimal number and a separator in 32
// bytes each), and 64 KiB more.
std::size_t largest_message(const std::string& model);

}  // namespace server

/*
 * Starts the VXI-11 server from the options shared by the whole program and wraps it as a
 * Transport. The server runs from construction until the returned object is destroyed.
 */
#include "vxi11_transport.h"

#include "listeners.h"
#include "log.h"
#include "vxi11/server.h"

namespace server {
namespace {

class Vxi11 final : public Transport {
 public:
  Vxi11(std::vector<vxi11::ServedInstrument> instruments, vxi11::ServerOptions options)
      : server_(std::move(instruments), std::move(options)) {}

  std::uint16_t core_port() const { return server_.core_port(); }
  std::uint16_t abort_port() const { return server_.abort_port(); }

 private:
  vxi11::Server server_;
};

}  // namespace

std::unique_ptr<Transport> start_vxi11(std::vector<ServedInstrument>& instruments,
                                       const ServerOptions& options) {
  if (!options.vxi11) return nullptr;
  std::vector<vxi11::ServedInstrument> served;
  for (ServedInstrument& instrument : instruments) {
    // The server keeps this pointer to the links, so the caller's vector must outlive the
    // transport and must not reallocate meanwhile.
    served.push_back({&instrument.links, largest_message(instrument.model)});
  }
  vxi11::ServerOptions vxi11_options;
  vxi11_options.listen = options.listen;
  vxi11_options.idle_timeout = options.idle_timeout;
  vxi11_options.log = log_line;
  // The ports are known only once the server listens, so the log lines come after this. No core
  // port is set above, which leaves the choice to the system.
  auto transport = std::make_unique<Vxi11>(std::move(served), std::move(vxi11_options));
  const std::string devices =
      instruments.size() == 1 ? "inst0" : "inst0 to inst" + std::to_string(instruments.size() - 1);
  for (const std::string& address : options.listen) {
    log_line("VXI-11 on " + address_text(address, transport->core_port()) + " (" + devices +
             "), its abort channel on port " + std::to_string(transport->abort_port()));
  }
  return transport;
}

}  // namespace server

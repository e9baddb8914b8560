/*
 * Builds one list of DNS-SD services for the instruments, up to three for each, and hands it to an
 * announcer that lives as long as the returned transport. The SCPI port is read from each
 * instrument, where the raw socket's constructor stores it, so that transport has to start first.
 */
#include "mdns_announcements.h"

#include <unistd.h>

#include "discovery/mdns_announcer.h"
#include "log.h"

namespace server {
namespace {

// rpcbind's port: a VXI-11 client asks it for the core channel's.
constexpr std::uint16_t rpcbind_port = 111;
// DNS-SD's most bytes in an instance name.
constexpr std::size_t longest_name = 63;

class Mdns final : public Transport {
 public:
  explicit Mdns(std::vector<discovery::Service> services)
      : announcer_(std::move(services), log_line) {}

 private:
  discovery::MdnsAnnouncer announcer_;
};

std::string host_name() {
  char name[256] = {};
  // The byte held back keeps a zero at the end even if a long name is cut without one.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

std::unique_ptr<Transport> start_mdns(std::vector<ServedInstrument>& instruments,
                                      const ServerOptions& options) {
  if (!options.mdns) return nullptr;
  const std::string host = host_name();
  std::vector<discovery::Service> services;
  for (const ServedInstrument& instrument : instruments) {
    const std::string device = "inst" + std::to_string(instrument.index);
    std::string name = "ONDARO " + instrument.model + " " + device + " on " + host;
    // The cut comes off the end, so the host name is shortened first.
    if (name.size() > longest_name) name.resize(longest_name);
    if (instrument.scpi_port != 0) {
      services.push_back({name, "_scpi-raw._tcp", instrument.scpi_port, {}});
    }
    if (options.vxi11) services.push_back({name, "_vxi-11._tcp", rpcbind_port, {}});
    if (options.http_port != 0) {
      services.push_back({name, "_lxi._tcp", options.http_port, {"path=/lxi/identification"}});
    }
  }
  return std::make_unique<Mdns>(std::move(services));
}

}  // namespace server

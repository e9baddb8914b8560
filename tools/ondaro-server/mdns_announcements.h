#pragma once
// Each instrument announced by mDNS/DNS-SD through the host's avahi-daemon:
// _scpi-raw._tcp on its SCPI port, _vxi-11._tcp on rpcbind's port (where VXI-11
// clients start), _lxi._tcp on the HTTP port. No daemon is a warning, not a
// failure; --no-mdns leaves it out.

#include <memory>
#include <vector>

#include "transport.h"

namespace server {

std::unique_ptr<Transport> start_mdns(std::vector<ServedInstrument>& instruments,
                                      const ServerOptions& options);

}  // namespace server

#pragma once
// HTTP on --http-port through libmicrohttpd: the LXI identification document,
// a row of a route table, and the web panel (web_panel.h) at / and /panel/.

#include <memory>
#include <vector>

#include "transport.h"

namespace server {

std::unique_ptr<Transport> start_http(std::vector<ServedInstrument>& instruments,
                                      const ServerOptions& options);

}  // namespace server

#pragma once
// HTTP on --http-port through libmicrohttpd: the LXI identification document
// and a welcome page, each a row of a route table.

#include <memory>
#include <vector>

#include "transport.h"

namespace server {

std::unique_ptr<Transport> start_http(std::vector<ServedInstrument>& instruments,
                                      const ServerOptions& options);

}  // namespace server

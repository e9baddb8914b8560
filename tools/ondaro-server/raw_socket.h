#pragma once
// SCPI on a raw TCP socket (TCPIP::HOST::PORT::SOCKET): the k-th instrument on
// --scpi-port + k, on every --listen address; program messages ended by LF.

#include <memory>
#include <vector>

#include "transport.h"

namespace server {

std::unique_ptr<Transport> start_raw_socket(std::vector<ServedInstrument>& instruments,
                                            const ServerOptions& options);

}  // namespace server

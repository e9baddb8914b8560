#pragma once
// VXI-11 (TCPIP::HOST::INSTR, TCPIP::HOST::instK::INSTR): one core channel for
// all instruments, the k-th as device instK, registered with the host's
// rpcbind; --no-vxi11 leaves it out.

#include <memory>
#include <vector>

#include "transport.h"

namespace server {

std::unique_ptr<Transport> start_vxi11(std::vector<ServedInstrument>& instruments,
                                       const ServerOptions& options);

}  // namespace server

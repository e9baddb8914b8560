#pragma once
// The documents the HTTP module serves, every text from a client or an
// instrument escaped: the LXI identification XML and the welcome page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport.h"

namespace server {

// Text as XML and HTML take it: & < > " ' as entities, bytes that are not
// printable ASCII as '?'.
std::string escaped(std::string_view text);

// The VISA resource strings that reach the instrument from `host`.
std::vector<std::string> visa_strings(const ServedInstrument& instrument, const std::string& host);

std::string lxi_identification(const ServedInstrument& instrument,
                               const std::vector<ServedInstrument>& all, const std::string& host,
                               std::uint16_t http_port);
// Asks each instrument for its status: it opens a link of its own for that.
std::string welcome_page(std::vector<ServedInstrument>& instruments, const std::string& host,
                         std::uint16_t http_port, const std::vector<std::string>& listening);

}  // namespace server

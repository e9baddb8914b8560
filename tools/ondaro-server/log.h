#pragma once
// The server's log: one line per event on standard error, whole lines even
// from many threads.

#include <string_view>

namespace server {

void log_line(std::string_view text);

}  // namespace server

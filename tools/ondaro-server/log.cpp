#include "log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace server {

void log_line(std::string_view text) {
  static std::mutex one_line_at_a_time;
  const std::string line = "ondaro-server: " + std::string(text) + "\n";
  const std::lock_guard hold(one_line_at_a_time);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace server

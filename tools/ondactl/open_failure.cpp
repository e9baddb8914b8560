#include "open_failure.h"

#include <vector>

namespace ondactl {

std::optional<std::string> open_failure(const Exports& exports, const std::string& device) {
  const auto cause = open_failure_cause(exports, device);
  if (!cause) return std::nullopt;
  return "device '" + device + "' does not open: " + *cause;
}

std::optional<std::string> open_failure_cause(const Exports& exports, const std::string& device) {
  if (exports.ondaro_explain_open == nullptr) return std::nullopt;
  std::vector<char> text(256);
  // A second call with room for the whole explanation, when the first cut it short.
  for (int call = 0; call < 2; ++call) {
    const std::int32_t length = exports.ondaro_explain_open(
        device.c_str(), text.data(), static_cast<std::uint32_t>(text.size()));
    if (length == 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) break;
    text.resize(static_cast<std::size_t>(length) + 1);
  }
  return std::string(text.data());
}

}  // namespace ondactl

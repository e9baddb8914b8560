// What the commands of one run share: the loaded exports, the model, the device
// name, and the port, which the first command that needs it opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exports.h"
#include "models.h"

namespace ondactl {

class Session {
 public:
  // `exports` is null for a run whose commands do not call the library.
  Session(const Exports* exports, const Model& model, std::string device);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();  // closes the port

  const Exports& exports() const { return *exports_; }
  const Model& model() const { return model_; }
  const std::string& device() const { return device_; }

  // The open port's handle; throws Failure when the device does not open.
  std::int32_t port();
  // What the library holds for the process (the latest packet size and pipe
  // table), to explain a failure; none from a library without the extension.
  std::optional<ondaro_link_state> link_state() const;
  // Closes the port, if it is open, for a command that opens the device by its
  // name: a real device takes one open at a time. A later port() opens it again.
  void close_port();

 private:
  const Exports* exports_;
  const Model& model_;
  std::string device_;
  std::optional<std::int32_t> port_;
};

}  // namespace ondactl

/*
 * Opens the device's port on first need and keeps the handle in port_, empty while closed, until
 * close_port or the destructor gives it back.
 */
#include "session.h"

#include <utility>

#include "errors.h"
#include "open_failure.h"

namespace ondactl {

Session::Session(const Exports* exports, const Model& model, std::string device)
    : exports_(exports), model_(model), device_(std::move(device)) {}

Session::~Session() { close_port(); }

std::int32_t Session::port() {
  if (!port_) {
    const std::int32_t handle = open_port(*exports_, device_);
    if (handle == 0) {
      // port_ stays empty after a failure, so a later call tries the device again.
      throw Failure(open_failure(*exports_, device_)
                        .value_or("device '" + device_ +
                                  "' did not open, yet opens when tried again: it may have been "
                                  "busy a moment ago"));
    }
    port_ = handle;
  }
  return *port_;
}

std::optional<ondaro_link_state> Session::link_state() const {
  ondaro_link_state state{};
  if (exports_->ondaro_get_link_state == nullptr || exports_->ondaro_get_link_state(&state) == 0) {
    return std::nullopt;
  }
  return state;
}

void Session::close_port() {
  // Testing port_ first keeps the destructor from touching exports_ when it is null.
  if (port_) exports_->SetPortClose(*port_);
  port_.reset();
}

}  // namespace ondactl

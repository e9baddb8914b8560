/*
 * Starts the call on its own thread at construction, and lets a future carry back its result or
 * its exception. result() takes the value out of the future, so it is called once, after the last
 * ended_within().
 */
#include <future>

#include "background_call.h"

namespace ondactl {

struct BackgroundCall::Running {
  std::future<std::int32_t> future;
};

BackgroundCall::BackgroundCall(std::function<std::int32_t()> call)
    : running_(
          std::make_unique<Running>(Running{std::async(std::launch::async, std::move(call))})) {}

BackgroundCall::~BackgroundCall() {
  // Once result() has taken the value the future is no longer valid, and waiting on it would be
  // undefined.
  if (running_->future.valid()) running_->future.wait();
}

bool BackgroundCall::ended_within(std::chrono::milliseconds limit) {
  return running_->future.wait_for(limit) == std::future_status::ready;
}

std::int32_t BackgroundCall::result() { return running_->future.get(); }

}  // namespace ondactl

// A call run on a thread of its own while the caller waits for it in steps:
// std::async on POSIX systems (background_call_posix.cpp), a Windows thread
// (background_call_win32.cpp), whose toolchain's thread model has no
// std::thread. The thread takes the caller's interrupt mask.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ondactl {

class BackgroundCall {
 public:
  explicit BackgroundCall(std::function<std::int32_t()> call);
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;
  ~BackgroundCall();  // waits for the call to end

  // Whether the call has ended, after waiting up to `limit` for it.
  bool ended_within(std::chrono::milliseconds limit);
  // Its result; waits for it.
  std::int32_t result();

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace ondactl

/*
 * Runs the call on a Windows thread that leaves its result in a heap block, which the waiting side
 * reads after the thread has ended. The thread holds a plain pointer to that block, so the
 * destructor waits for the thread before the block is freed.
 */
#include <windows.h>

#include <stdexcept>

#include "background_call.h"

namespace ondactl {

struct BackgroundCall::Running {
  std::function<std::int32_t()> call;
  std::int32_t result = 0;
  HANDLE thread = nullptr;

  static DWORD WINAPI run(void* self) {
    auto* running = static_cast<Running*>(self);
    running->result = running->call();
    return 0;
  }
};

BackgroundCall::BackgroundCall(std::function<std::int32_t()> call)
    : running_(std::make_unique<Running>()) {
  // Set before the thread starts, since run() may read it at once.
  running_->call = std::move(call);
  running_->thread = CreateThread(nullptr, 0, Running::run, running_.get(), 0, nullptr);
  if (running_->thread == nullptr) throw std::runtime_error("cannot start a thread for the call");
}

BackgroundCall::~BackgroundCall() {
  WaitForSingleObject(running_->thread, INFINITE);
  CloseHandle(running_->thread);
}

bool BackgroundCall::ended_within(std::chrono::milliseconds limit) {
  return WaitForSingleObject(running_->thread, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

std::int32_t BackgroundCall::result() {
  WaitForSingleObject(running_->thread, INFINITE);
  // The finished wait makes the thread's write visible here; asking again gives the same value.
  return running_->result;
}

}  // namespace ondactl

#include <mutex>

#include "platform.h"

namespace platform {
namespace {

std::mutex& mutex_of(ProcessLock which) {
  static std::mutex link;
  static std::mutex firmware;
  return which == ProcessLock::link ? link : firmware;
}

}  // namespace

void lock(ProcessLock which) { mutex_of(which).lock(); }

void unlock(ProcessLock which) { mutex_of(which).unlock(); }

}  // namespace platform

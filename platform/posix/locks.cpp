/*
 * Maps each lock name to one function-local static mutex, initialised on first use, so locking
 * does not depend on the order in which files' statics are constructed.
 */
#include <mutex>

#include "platform.h"

namespace platform {
namespace {

std::mutex& mutex_of(ProcessLock which) {
  static std::mutex link;
  static std::mutex firmware;
  static std::mutex drivers;
  switch (which) {
    case ProcessLock::link:
      return link;
    case ProcessLock::firmware:
      return firmware;
    case ProcessLock::drivers:
      break;
  }
  return drivers;
}

}  // namespace

void lock(ProcessLock which) { mutex_of(which).lock(); }

// Must run on the thread that took the lock, as std::mutex requires.
void unlock(ProcessLock which) { mutex_of(which).unlock(); }

}  // namespace platform

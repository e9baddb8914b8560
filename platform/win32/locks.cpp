// Slim reader/writer locks, taken exclusively: they need no initialisation
// call, and the win32 thread model of the toolchain has no std::mutex.
#include <windows.h>

#include "platform.h"

namespace platform {
namespace {

SRWLOCK link_lock = SRWLOCK_INIT;
SRWLOCK firmware_lock = SRWLOCK_INIT;
SRWLOCK drivers_lock = SRWLOCK_INIT;

SRWLOCK* native(ProcessLock which) {
  switch (which) {
    case ProcessLock::link:
      return &link_lock;
    case ProcessLock::firmware:
      return &firmware_lock;
    case ProcessLock::drivers:
      break;
  }
  return &drivers_lock;
}

}  // namespace

void lock(ProcessLock which) { AcquireSRWLockExclusive(native(which)); }

void unlock(ProcessLock which) { ReleaseSRWLockExclusive(native(which)); }

}  // namespace platform

#include <windows.h>

#include "platform.h"

namespace platform {
namespace {

HANDLE native(EventHandle event) { return reinterpret_cast<HANDLE>(event); }

}  // namespace

EventHandle create_event() {
  // Manual reset, not signalled, unnamed, default security.
  return reinterpret_cast<EventHandle>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

void reset_event(EventHandle event) { ResetEvent(native(event)); }

void set_event(EventHandle event) { SetEvent(native(event)); }

}  // namespace platform

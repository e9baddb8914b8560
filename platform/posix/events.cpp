// Events have no waiter here: nothing in the libraries waits on one, so an event
// is only a flag that can be set and reset.
#include <deque>

#include "platform.h"
#include "posix.h"

namespace {

std::deque<bool>& event_states() {
  static std::deque<bool> states;
  return states;
}

bool* state_of(platform::EventHandle event) {
  auto& states = event_states();
  if (event == 0 || event > states.size()) return nullptr;
  return &states[event - 1];
}

}  // namespace

namespace platform {

EventHandle create_event() {
  event_states().push_back(false);
  return event_states().size();
}

void reset_event(EventHandle event) {
  if (bool* state = state_of(event)) *state = false;
}

void set_event(EventHandle event) {
  if (bool* state = state_of(event)) *state = true;
}

}  // namespace platform

namespace posix_platform {

std::uint32_t events_created() { return static_cast<std::uint32_t>(event_states().size()); }

bool event_signalled(platform::EventHandle event) {
  const bool* state = state_of(event);
  return state != nullptr && *state;
}

}  // namespace posix_platform

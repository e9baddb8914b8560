// Interrupts (Ctrl-C, SIGTERM) that wait for the instrument: a download or an
// upload that is under way runs to its end, so that the instrument is never
// left with its CPU held or half a waveform, and the run then stops.
#pragma once

#include <signal.h>

namespace ondactl {

// From here on, SIGINT and SIGTERM only note the interrupt, which
// noted_interrupt reports.
void catch_interrupts();

// While it lives, the calling thread, and any thread it starts, takes no
// interrupt: one that arrives waits until the holder ends.
class InterruptsHeld {
 public:
  InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  ~InterruptsHeld();  // a waiting interrupt is noted now

 private:
  sigset_t old_mask_;
};

// Whether an interrupt waits for the holder to end.
bool interrupt_waiting();

// The signal of the first interrupt noted: 0 for none.
int noted_interrupt();

}  // namespace ondactl

// Interrupts (Ctrl-C, SIGTERM) that wait for the instrument: a download or an
// upload that is under way runs to its end, so that the instrument is never
// left with its CPU held or half a waveform, and the run then stops. POSIX
// signals in signals.cpp, console control events on Windows in
// signals_win32.cpp.
#pragma once

#include <memory>
#include <string>

namespace ondactl {

// A write to a closed pipe fails and is reported, instead of ending the
// process wherever it stands.
void ignore_broken_pipes();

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
  struct Saved;  // what the platform restores
  std::unique_ptr<Saved> saved_;
};

// Whether an interrupt waits for the holder to end.
bool interrupt_waiting();

// The signal of the first interrupt noted: 0 for none.
int noted_interrupt();

// How an interrupt is named to the user: "SIGINT", "Ctrl-C".
std::string interrupt_name(int interrupt);

}  // namespace ondactl

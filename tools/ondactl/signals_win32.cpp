// Ctrl-C and Ctrl-Break, and the console closing, arrive as console control
// events on a thread of their own: the handler notes the first, and the run
// stops where it checks. Held or not, nothing is cut short by one: the command
// under way runs to its end, as on POSIX systems under an InterruptsHeld.
#include <windows.h>

#include <atomic>

#include "signals.h"

namespace ondactl {
namespace {

std::atomic<int> interrupt_noted{0};
std::atomic<int> holders{0};

BOOL WINAPI note_interrupt(DWORD event) {
  int none = 0;
  interrupt_noted.compare_exchange_strong(none, static_cast<int>(event) + 1);
  return TRUE;
}

}  // namespace

struct InterruptsHeld::Saved {};

void ignore_broken_pipes() {}

void catch_interrupts() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

InterruptsHeld::InterruptsHeld() { ++holders; }

InterruptsHeld::~InterruptsHeld() { --holders; }

bool interrupt_waiting() { return holders > 0 && interrupt_noted != 0; }

int noted_interrupt() { return interrupt_noted; }

std::string interrupt_name(int interrupt) {
  return interrupt - 1 == CTRL_BREAK_EVENT ? "Ctrl-Break" : "Ctrl-C";
}

}  // namespace ondactl

/*
 * Turns SIGINT and SIGTERM into a number that the run polls. The handler stores the first signal
 * in one flag. An InterruptsHeld blocks both signals in its thread, so they stay pending until its
 * destructor puts the saved mask back.
 */
#include "signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <csignal>

namespace ondactl {
namespace {

volatile std::sig_atomic_t interrupt_noted = 0;

void note_interrupt(int signal_number) {
  // A later signal does not replace the first: SIGTERM after SIGINT still reads as SIGINT.
  if (interrupt_noted == 0) interrupt_noted = signal_number;
}

sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct InterruptsHeld::Saved {
  sigset_t mask;
};

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

InterruptsHeld::InterruptsHeld() : saved_(std::make_unique<Saved>()) {
  const sigset_t held = interrupts();
  pthread_sigmask(SIG_BLOCK, &held, &saved_->mask);
}

// Restoring the mask, not unblocking both signals, lets holders nest: an inner one leaves them
// blocked for the outer.
InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr); }

bool interrupt_waiting() {
  sigset_t waiting;
  sigpending(&waiting);
  return sigismember(&waiting, SIGINT) == 1 || sigismember(&waiting, SIGTERM) == 1;
}

int noted_interrupt() { return interrupt_noted; }

std::string interrupt_name(int interrupt) { return std::string("SIG") + sigabbrev_np(interrupt); }

}  // namespace ondactl

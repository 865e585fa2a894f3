// Which signals end the program, and the mark that leaves their ending to a drive's loop.
#include "platform/dos/ending_signals.h"

#include <unistd.h>

#include <csignal>

namespace dos {

namespace {

// Read by the console's signal handler.
volatile interruption_mark the_mark = nullptr;

const ending_signal* fixed(int sig) {
  for (const ending_signal& e : fixed_ending_signals)
    if (e.sig == sig) return &e;
  return nullptr;
}

}  // namespace

bool is_ending_signal(int sig) { return fixed(sig) != nullptr || (sig >= SIGRTMIN && sig <= SIGRTMAX); }

bool is_fault_signal(int sig) {
  const ending_signal* e = fixed(sig);
  return e != nullptr && e->fault;
}

void add_interruptions(sigset_t& set) {
  for (const ending_signal& e : fixed_ending_signals)
    if (!e.fault) sigaddset(&set, e.sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
}

void defer_interruptions(interruption_mark mark) { the_mark = mark; }

interruption_mark deferred_interruptions() { return the_mark; }

void end_interrupted(int sig) {
  the_mark = nullptr;
  std::raise(sig);
  // Only when nothing ends the program on sig (it was ignored from the start).
  _exit(128 + sig);
}

}  // namespace dos

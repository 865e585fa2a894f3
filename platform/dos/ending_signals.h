// The signals that end the program: every signal whose default action ends a process
// (Term or Core in signal(7)), the real-time ones included, except SIGPIPE and SIGXFSZ,
// which the program ignores (a closed pipe and a file-size limit are failed writes).
// The console's one handler catches them all; the DOS layer holds them back while a
// temporary file and its undo entry appear together (undo.h). A kind of drive whose
// temporary file cannot be removed from a signal handler asks for the ending to be left
// to its own loop.
#pragma once

#include <signal.h>

#include <cstddef>

namespace dos {

struct ending_signal {
  int sig;
  const char* name;  // "SIGTERM"
  // A fault of the program itself: once the terminal is back, the handler that was
  // there before (a core dump, the sanitizer's report) gets the signal.
  bool fault;
};

// The ending signals with a fixed number, in number order.
constexpr ending_signal fixed_ending_signals[] = {
    {SIGHUP, "SIGHUP", false},       {SIGINT, "SIGINT", false},       {SIGQUIT, "SIGQUIT", false},
    {SIGILL, "SIGILL", true},        {SIGTRAP, "SIGTRAP", true},      {SIGABRT, "SIGABRT", true},
    {SIGBUS, "SIGBUS", true},        {SIGFPE, "SIGFPE", true},        {SIGUSR1, "SIGUSR1", false},
    {SIGSEGV, "SIGSEGV", true},      {SIGUSR2, "SIGUSR2", false},     {SIGALRM, "SIGALRM", false},
    {SIGTERM, "SIGTERM", false},     {SIGSTKFLT, "SIGSTKFLT", false}, {SIGXCPU, "SIGXCPU", false},
    {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false},     {SIGIO, "SIGIO", false},
    {SIGPWR, "SIGPWR", false},       {SIGSYS, "SIGSYS", true},
};

// Whether sig ends the program: one of the table or a real-time signal (SIGRTMIN to
// SIGRTMAX; the C library keeps those below SIGRTMIN for itself).
bool is_ending_signal(int sig);
// Whether sig is one of the faults of the table.
bool is_fault_signal(int sig);
// Adds every ending signal that is not a fault to set: the ones that can be held back
// (a fault held back while the processor raises it would kill the program outright).
void add_interruptions(sigset_t& set);

// A drive whose temporary file is removed over a connection (a server's) cannot do
// that in a signal handler. While it has set a mark, the first ending signal that is no
// fault is only handed to mark (which must be async-signal-safe: set a flag, write a
// byte to a self-pipe) and the program goes on; the drive's loop then cleans up and
// calls end_interrupted. A second ending signal ends the program at once, as usual.
using interruption_mark = void (*)(int sig);
void defer_interruptions(interruption_mark mark);  // nullptr: no longer deferred
interruption_mark deferred_interruptions();
// Ends the program as sig would have without a mark: the mark is cleared and sig raised
// again, so the console's handler removes the other temporary files, gives the terminal
// back and ends with status 128 + sig. Call it with the ending signals not held back.
[[noreturn]] void end_interrupted(int sig);

}  // namespace dos

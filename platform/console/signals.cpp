// The one handler of the ending signals, and Ctrl-Z, continuing and resizes.
#include "platform/console/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/console/lines.h"
#include "platform/console/terminal.h"
#include "platform/dos/ending_signals.h"
#include "platform/dos/undo.h"

namespace con {

namespace {

// The line a script finds on standard error, made before any signal can come: the
// handler writes it as it is, with no formatting there.
struct signal_line {
  char text[48];
  std::size_t length;
};
signal_line lines[NSIG];
volatile std::sig_atomic_t lines_wanted = 0;

// What each fault had before the handler took it, to hand the fault on.
struct sigaction previous[NSIG];

// The ending signal handed to a drive's mark (dos::defer_interruptions), 0 before one.
volatile std::sig_atomic_t marked = 0;

void prepare_line(int sig, const char* name, bool fault) {
  const int n = std::snprintf(lines[sig].text, sizeof lines[sig].text, "bravel: %s %s\n",
                              fault ? "ended by" : "interrupted by", name);
  lines[sig].length = n > 0 && static_cast<std::size_t>(n) < sizeof lines[sig].text ? static_cast<std::size_t>(n) : 0;
}

// A fault the processor raised comes again when the faulting instruction runs again,
// now to the handler before, with its own details (the address, for the sanitizer's
// report). Any other is raised again: it was sent (kill, abort()), or the instruction
// after it would run (a breakpoint, a refused system call).
bool comes_again(int sig, const siginfo_t* info) {
  return info != nullptr && info->si_code > 0 &&
         (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
}

void on_ending_signal(int sig, siginfo_t* info, void*) {
  const bool fault = dos::is_fault_signal(sig);
  if (!fault && marked == 0) {
    if (dos::interruption_mark mark = dos::deferred_interruptions()) {
      marked = sig;
      const int saved_errno = errno;
      mark(sig);
      errno = saved_errno;
      return;
    }
  }
  // A half-made file goes first: the user never agreed to keep it.
  dos::undo_run();
  give_terminal_back_at_once();
  if (lines_wanted != 0) {
    // Line mode's progress line or question is left as it stood, the signal's line after it.
    if (stderr_line_open != 0) write_once(STDERR_FILENO, "\n", 1);
    write_once(STDERR_FILENO, lines[sig].text, lines[sig].length);
  }
  // A server's temporary file that only its drive could have removed is named.
  std::size_t note_length = 0;
  const char* note = dos::undo_note_line(&note_length);
  if (note_length > 0) write_once(STDERR_FILENO, note, note_length);
  if (!fault) _exit(128 + sig);
  sigaction(sig, &previous[sig], nullptr);
  if (!comes_again(sig, info)) raise(sig);
}

void on_resize(int) { note_resize(); }

void on_continue(int) {
  const int saved_errno = errno;
  resume_terminal();
  errno = saved_errno;
}

void on_continue_in_line_mode(int) {
  const int saved_errno = errno;
  lines_continued();
  errno = saved_errno;
}

// Ctrl-Z: the shell gets its terminal back, in its own mode and colours, while the
// program is stopped.
void on_stop(int sig) {
  const int saved_errno = errno;
  hand_terminal_back_for_stop();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Continued: on_continue has run.
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  resume_terminal();
  errno = saved_errno;
}

bool ignored_from_the_start(int sig, struct sigaction* old) {
  return sigaction(sig, nullptr, old) == 0 && old->sa_handler == SIG_IGN;
}

// Installs handler unless the signal was ignored when the program started.
void catch_signal(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (ignored_from_the_start(sig, &old)) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // The rest of the program need not expect EINTR; the key reader's poll() is woken
  // all the same and repaints after a resize.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void catch_ending_signal(int sig, const char* name, bool fault, const sigset_t& others) {
  if (ignored_from_the_start(sig, &previous[sig])) return;
  prepare_line(sig, name, fault);
  struct sigaction sa {};
  sa.sa_sigaction = on_ending_signal;
  // No other ending signal can cut into the handler (and skip the restore it makes).
  sa.sa_mask = others;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void catch_ending_signals(bool lines_on_stderr) {
  lines_wanted = lines_on_stderr ? 1 : 0;
  sigset_t others;
  sigemptyset(&others);
  dos::add_interruptions(others);
  // Nor can a stop or a continue, whose handlers would put raw mode back on a terminal
  // the handler has just given back.
  sigaddset(&others, SIGTSTP);
  sigaddset(&others, SIGCONT);
  for (const dos::ending_signal& e : dos::fixed_ending_signals) catch_ending_signal(e.sig, e.name, e.fault, others);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    char name[16] = "SIGRTMIN";
    if (sig > SIGRTMIN) std::snprintf(name, sizeof name, "SIGRTMIN+%d", sig - SIGRTMIN);
    catch_ending_signal(sig, name, false, others);
  }
}

void catch_continue_in_line_mode() { catch_signal(SIGCONT, on_continue_in_line_mode); }

void catch_terminal_signals() {
  catch_signal(SIGWINCH, on_resize);
  catch_signal(SIGTSTP, on_stop);
  catch_signal(SIGCONT, on_continue);
}

}  // namespace con

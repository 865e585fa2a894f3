// The undo list: a fixed array, filled with the signals blocked and read by a signal
// handler, so nothing here allocates or takes a lock.
#include "platform/dos/undo.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/dos/ending_signals.h"

namespace dos {

namespace {

// Two small tables hold what a sudden end must undo: names to unlink and callbacks to run. Adding
// takes the first free slot and sets its used flag after the other fields; dropping only clears
// that flag. undo_run walks both tables, files first. A freed slot goes to the next caller, so an
// index must not be dropped again later.
struct undo_entry {
  volatile std::sig_atomic_t used;
  int dirfd;
  char name[256];  // NAME_MAX and its terminator
};

undo_entry entries[4];

// The line of undo_note; its length 0 when there is none.
char note_line[1024];
volatile std::sig_atomic_t note_length = 0;
struct undo_action {
  volatile std::sig_atomic_t used;
  void (*run)(const void*);
  const void* arg;
};

undo_action actions[4];

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  add_interruptions(set);
  return set;
}

}  // namespace

int undo_add(int dirfd, const char* name) {
  std::size_t n = std::strlen(name);
  // n leaves out the terminator: a name of 255 bytes fits, one of 256 is refused.
  if (n >= sizeof entries[0].name) return -1;
  for (int i = 0; i < static_cast<int>(sizeof entries / sizeof entries[0]); ++i) {
    undo_entry& e = entries[i];
    if (e.used != 0) continue;
    e.dirfd = dirfd;
    std::memcpy(e.name, name, n + 1);
    e.used = 1;
    return i;
  }
  return -1;
}

int undo_add_action(void (*action)(const void* arg), const void* arg) {
  for (int i = 0; i < static_cast<int>(sizeof actions / sizeof actions[0]); ++i) {
    undo_action& a = actions[i];
    if (a.used != 0) continue;
    a.run = action;
    a.arg = arg;
    a.used = 1;
    return i;
  }
  return -1;
}

void undo_drop_action(int slot) {
  if (slot >= 0 && slot < static_cast<int>(sizeof actions / sizeof actions[0])) actions[slot].used = 0;
}

void undo_drop(int slot) {
  // The -1 of a failed undo_add falls through here, so callers can drop without checking.
  if (slot >= 0 && slot < static_cast<int>(sizeof entries / sizeof entries[0])) entries[slot].used = 0;
}

void undo_run() {
  for (undo_entry& e : entries) {
    if (e.used == 0) continue;
    unlinkat(e.dirfd, e.name, 0);
    e.used = 0;
  }
  for (undo_action& a : actions) {
    if (a.used == 0) continue;
    a.run(a.arg);
    a.used = 0;
  }
}

void undo_note(const char* line) {
  // Zero during the copy, so a handler that interrupts it finds no line instead of half of one.
  note_length = 0;
  if (line == nullptr) return;
  std::size_t n = std::strlen(line);
  if (n > sizeof note_line) n = sizeof note_line;
  std::memcpy(note_line, line, n);
  // With 1024 bytes or more the last byte kept becomes a newline. No terminator is stored; readers
  // go by the length.
  if (n == sizeof note_line) note_line[n - 1] = '\n';
  note_length = static_cast<std::sig_atomic_t>(n);
}

const char* undo_note_line(std::size_t* length) {
  *length = static_cast<std::size_t>(note_length);
  return note_line;
}

ending_signals_blocked::ending_signals_blocked() {
  sigset_t set = ending_set();
  sigprocmask(SIG_BLOCK, &set, &before_);
}

ending_signals_blocked::~ending_signals_blocked() {
  // Restoring the saved mask, not unblocking, lets these objects nest.
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace dos

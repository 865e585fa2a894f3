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

struct undo_entry {
  volatile std::sig_atomic_t used;
  int dirfd;
  char name[256];  // NAME_MAX and its terminator
};

undo_entry entries[4];

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  add_interruptions(set);
  return set;
}

}  // namespace

int undo_add(int dirfd, const char* name) {
  std::size_t n = std::strlen(name);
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

void undo_drop(int slot) {
  if (slot >= 0 && slot < static_cast<int>(sizeof entries / sizeof entries[0])) entries[slot].used = 0;
}

void undo_run() {
  for (undo_entry& e : entries) {
    if (e.used == 0) continue;
    unlinkat(e.dirfd, e.name, 0);
    e.used = 0;
  }
}

ending_signals_blocked::ending_signals_blocked() {
  sigset_t set = ending_set();
  sigprocmask(SIG_BLOCK, &set, &before_);
}

ending_signals_blocked::~ending_signals_blocked() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace dos

// Ending signals left to the loop of server drives (sftp_interrupt.h).
#include "platform/dos/sftp_interrupt.h"

#include <algorithm>
#include <csignal>
#include <vector>

#include "platform/dos/ending_signals.h"
#include "platform/dos/sftp_connection.h"
#include "platform/dos/wake.h"

namespace dos {

namespace {

volatile std::sig_atomic_t marked = 0;

std::vector<server_tidy*>& holders() {
  static std::vector<server_tidy*> all;
  return all;
}

// The handler's part: async-signal-safe.
void mark(int sig) {
  marked = sig;
  wake_waits();
}

}  // namespace

void hold_interruptions(server_tidy* t) {
  wake_fd();  // made before any handler may write to it
  holders().push_back(t);
  defer_interruptions(mark);
}

void release_interruptions(server_tidy* t) {
  std::vector<server_tidy*>& all = holders();
  all.erase(std::remove(all.begin(), all.end(), t), all.end());
  if (!all.empty()) return;
  defer_interruptions(nullptr);
  // A signal marked since the last wait: nothing is left to tidy, and it ends the run.
  end_if_interrupted();
}

void end_if_interrupted() {
  static bool tidying = false;
  const int sig = marked;
  // The tidying waits on connections too: those waits are part of it.
  if (sig == 0 || tidying) return;
  tidying = true;
  std::vector<server_tidy*>& all = holders();
  while (!all.empty()) {
    server_tidy* t = all.back();
    all.pop_back();
    t->tidy();
  }
  end_connections();
  end_interrupted(sig);
}

}  // namespace dos

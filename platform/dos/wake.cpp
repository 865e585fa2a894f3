// The self-pipe that wakes waits on a connection.
#include "platform/dos/wake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace dos {

namespace {

// A byte written to this non-blocking pipe makes its read end readable, which ends a poll that
// includes it; wake_clear drains it afterwards. Until wake_fd has made the pipe, wake_waits does
// nothing.
int ends[2] = {-1, -1};
void (*long_wait_hook)() = nullptr;
volatile std::sig_atomic_t write_end = -1;

}  // namespace

int wake_fd() {
  if (ends[0] < 0 && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) write_end = ends[1];
  return ends[0];
}

void wake_waits() {
  int fd = write_end;
  if (fd < 0) return;
  // A signal handler that calls this must not change the errno of the code it interrupted.
  const int saved = errno;
  // A full pipe already holds a wake-up.
  char byte = 1;
  ssize_t ignored = ::write(fd, &byte, 1);
  (void)ignored;
  errno = saved;
}

void wake_clear() {
  if (ends[0] < 0) return;
  char buf[64];
  // Once the pipe is empty, read returns -1 instead of blocking.
  while (::read(ends[0], buf, sizeof buf) > 0) {
  }
}

void set_long_wait_hook(void (*hook)()) { long_wait_hook = hook; }

void long_wait() {
  if (long_wait_hook != nullptr) long_wait_hook();
}

bool wake_pending() {
  if (ends[0] < 0) return false;
  pollfd p{ends[0], POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

}  // namespace dos

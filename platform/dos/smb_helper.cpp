// The helper process of an SMB file (smb_helper.h): a child with a connection of its own,
// driven over a socket pair, one request at a time, through a shared buffer.
#include "platform/dos/smb_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/dos/smb_client.h"

namespace dos {

namespace {

enum class op : int { read, write, close };

struct request {
  op what;
  int buffer;
  long long offset;
  std::size_t n;
};

// The helpers alive, for smb_stop_helpers (a signal handler): a pid of 0 is a free slot.
constexpr int max_helpers = 8;
volatile std::sig_atomic_t helper_pids[max_helpers];
volatile std::sig_atomic_t helper_sockets[max_helpers] = {-1, -1, -1, -1, -1, -1, -1, -1};
constexpr std::size_t shared_size = smb_helper_block * smb_helper_buffers;

// All asked for, unless the file ends first: a short answer is the end of the file.
long read_all(smb_file* f, char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    long k = smb_read(f, buffer + got, n - got);
    if (k < 0) return -1;
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return static_cast<long>(got);
}

// The child's whole life. It never returns, and never runs this program's exit: the
// terminal and the files are the parent's.
[[noreturn]] void serve(int control, char* buffer, const smb_location& at, const smb_login& who,
                        const std::string& path, int flags) {
  std::string why;
  smb_session* s = smb_open_session(at, who, &why);
  smb_file* f = nullptr;
  int open_error = EIO;
  if (s != nullptr) {
    f = smb_open(s, path, flags, 0);
    if (f == nullptr) open_error = errno;
  }
  request q{};
  while (::recv(control, &q, sizeof q, 0) == static_cast<ssize_t>(sizeof q)) {
    smb_helper_answer a;
    a.opened = f != nullptr;
    a.error = open_error;
    if (f != nullptr) {
      errno = 0;
      if (q.what == op::close) {
        a.result = smb_close(f);
        f = nullptr;
      } else if (q.n > smb_helper_block || q.buffer < 0 || q.buffer >= smb_helper_buffers ||
                 smb_seek(f, q.offset) != q.offset) {
        if (errno == 0) errno = EINVAL;
      } else {
        char* bytes = buffer + static_cast<std::size_t>(q.buffer) * smb_helper_block;
        a.result = q.what == op::read ? read_all(f, bytes, q.n) : smb_write(f, bytes, q.n);
      }
      a.error = a.result < 0 ? errno : 0;
    }
    if (::send(control, &a, sizeof a, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof a) || q.what == op::close) break;
  }
  ::_exit(0);
}

// In the child, before it serves: out of the terminal's process group, ended with its
// parent, with nothing of the parent's open but the control socket.
void detach(pid_t parent, int control) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(0);
  // Without close_range (Linux before 5.9), one by one up to the usual limit.
  if ((control > 3 && ::close_range(3, static_cast<unsigned>(control) - 1, 0) != 0) ||
      ::close_range(static_cast<unsigned>(control) + 1, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != control) ::close(fd);
    }
  }
}

void forget(const smb_helper* h);

}  // namespace

struct smb_helper {
  pid_t pid = -1;
  int control = -1;
  char* buffer = nullptr;
  int slot = -1;
  int asked = 0;  // requests not yet answered
};

namespace {

void forget(const smb_helper* h) {
  if (h->slot < 0) return;
  helper_sockets[h->slot] = -1;
  helper_pids[h->slot] = 0;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void release(smb_helper* h) {
  forget(h);
  ::close(h->control);
  ::munmap(h->buffer, shared_size);
  delete h;
}

}  // namespace

smb_helper* smb_start_helper(const smb_location& at, const smb_login& who, const std::string& path, int flags) {
  int slot = 0;
  while (slot < max_helpers && helper_pids[slot] != 0) ++slot;
  if (slot == max_helpers) return nullptr;
  void* shared = ::mmap(nullptr, shared_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return nullptr;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    ::munmap(shared, shared_size);
    return nullptr;
  }
  auto* h = new smb_helper;
  h->buffer = static_cast<char*>(shared);
  h->control = pair[0];
  // Every signal is blocked across the fork, and stays blocked in the child: this
  // program's handlers act on its terminal and files, and must never run there.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    detach(parent, pair[1]);
    serve(pair[1], h->buffer, at, who, path, flags);
  }
  if (pid > 0) {
    h->pid = pid;
    h->slot = slot;
    helper_sockets[slot] = h->control;
    helper_pids[slot] = pid;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(pair[1]);
  if (pid < 0) {
    release(h);
    return nullptr;
  }
  return h;
}

char* smb_helper_buffer(smb_helper* h, int i) { return h->buffer + static_cast<std::size_t>(i) * smb_helper_block; }

bool smb_helper_ask(smb_helper* h, int i, bool write, long long offset, std::size_t n) {
  if (h->asked >= smb_helper_buffers || n > smb_helper_block) return false;
  const request q{write ? op::write : op::read, i, offset, n};
  if (::send(h->control, &q, sizeof q, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof q)) return false;
  ++h->asked;
  return true;
}

smb_helper_answer smb_helper_wait(smb_helper* h) {
  smb_helper_answer a;
  if (h->asked == 0) {
    a.error = EINVAL;
    return a;
  }
  --h->asked;
  for (;;) {
    const ssize_t k = ::recv(h->control, &a, sizeof a, 0);
    if (k == static_cast<ssize_t>(sizeof a)) return a;
    if (k < 0 && errno == EINTR) continue;
    // The helper went away in the middle (killed by an interruption's cut, or worse):
    // what it was doing is not known to be done.
    a = smb_helper_answer{};
    a.opened = true;
    a.error = EIO;
    return a;
  }
}

int smb_close_helper(smb_helper* h) {
  while (h->asked > 0) smb_helper_wait(h);
  const request q{op::close, 0, 0, 0};
  smb_helper_answer a;
  a.error = EIO;
  if (::send(h->control, &q, sizeof q, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof q)) {
    h->asked = 1;
    a = smb_helper_wait(h);
  }
  // A helper that could not open the file has nothing to close.
  if (!a.opened) a = smb_helper_answer{0, 0, false};
  reap(h->pid);
  release(h);
  errno = a.error;
  return a.result == 0 ? 0 : -1;
}

void smb_kill_helper(smb_helper* h) {
  if (h == nullptr) return;
  ::kill(h->pid, SIGKILL);
  reap(h->pid);
  release(h);
}

void smb_stop_helpers() {
  const int saved = errno;
  for (int i = 0; i < max_helpers; ++i) {
    const pid_t pid = helper_pids[i];
    const int control = helper_sockets[i];
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    if (control >= 0) ::shutdown(control, SHUT_RDWR);
  }
  errno = saved;
}

}  // namespace dos

// Starting, watching and ending the command that carries a server connection.
#include "platform/dos/ssh_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dos {

namespace {

// A descriptor above the standard three, so that the child's dup2 onto 0, 1 and 2 can
// never close one it still needs.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool make_pipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ends[0] = above_standard(ends[0]);
  ends[1] = above_standard(ends[1]);
  return ends[0] >= 0 && ends[1] >= 0;
}

// The command's standard input and output are each a stream socket, as OpenSSH's own
// sftp gives them to ssh: through a pipe ssh takes an upload in many small reads, at a
// cost in system time that made uploads a fifth slower than sftp's (bench/README.md).
// A socket also takes sends that raise no SIGPIPE.
bool make_channel(int ends[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  ends[0] = above_standard(ends[0]);
  ends[1] = above_standard(ends[1]);
  return ends[0] >= 0 && ends[1] >= 0;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the child, before the exec: every signal at its default but the three the terminal
// sends, which are ignored, and none blocked. Handlers of this program must never run in
// the child: they would act on this program's files.
void child_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa {};
    sa.sa_handler = (sig == SIGINT || sig == SIGQUIT || sig == SIGTSTP) ? SIG_IGN : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Forks and execs argv with in, out and err as its standard descriptors. Every signal is
// blocked around the fork, so that none reaches the child before its handlers are gone.
pid_t spawn(char* const* argv, int in, int out, int err) {
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    child_signals();
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (::close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    ::execvp(argv[0], argv);
    const char* why = std::strerror(errno);
    ssize_t ignored = ::write(2, argv[0], std::strlen(argv[0]));
    ignored = ::write(2, ": ", 2);
    ignored = ::write(2, why, std::strlen(why));
    ignored = ::write(2, "\n", 1);
    (void)ignored;
    ::_exit(127);
  }
  const int saved = errno;
  // The parent sets the group too, so that it exists before any kill aimed at it.
  if (pid > 0) ::setpgid(pid, pid);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return pid;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

int memory_file() { return above_standard(::memfd_create("ssh-stderr", MFD_CLOEXEC)); }

void pause_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Waits up to ms for pid to end, reaping it; true when it has, with its wait status in
// *status.
bool reaped_within(pid_t pid, int ms, int* status = nullptr) {
  int ignored;
  if (status == nullptr) status = &ignored;
  if (::waitpid(pid, status, WNOHANG) == pid) return true;
  // A descriptor that polls readable once the process has ended (Linux 5.3 and later).
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    pollfd p{pfd, POLLIN, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    ::close(pfd);
    return ::waitpid(pid, status, WNOHANG) == pid;
  }
  for (int waited = 0; waited < ms; waited += 10) {
    pause_ms(10);
    if (::waitpid(pid, status, WNOHANG) == pid) return true;
  }
  return false;
}

void reap(pid_t pid, int grace_ms) {
  if (reaped_within(pid, grace_ms)) return;
  ::kill(-pid, SIGTERM);
  if (reaped_within(pid, 1000)) return;
  ::kill(-pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool start_link(const std::vector<std::string>& argv, ssh_link& out) {
  int to[2] = {-1, -1}, from[2] = {-1, -1};
  int errors = memory_file();
  if (errors < 0 || !make_channel(to) || !make_channel(from)) {
    const int saved = errno;
    close_fd(errors);
    for (int* fd : {&to[0], &to[1], &from[0], &from[1]}) close_fd(*fd);
    errno = saved;
    return false;
  }
  std::vector<char*> args = c_argv(argv);
  pid_t pid = spawn(args.data(), to[0], from[1], errors);
  const int saved = errno;
  close_fd(to[0]);
  close_fd(from[1]);
  if (pid < 0) {
    close_fd(to[1]);
    close_fd(from[0]);
    close_fd(errors);
    errno = saved;
    return false;
  }
  ::fcntl(to[1], F_SETFL, ::fcntl(to[1], F_GETFL) | O_NONBLOCK);
  ::fcntl(from[0], F_SETFL, ::fcntl(from[0], F_GETFL) | O_NONBLOCK);
  out.pid = pid;
  out.to_server = to[1];
  out.from_server = from[0];
  out.errors = errors;
  return true;
}

bool run_for_output(const std::vector<std::string>& argv, std::string& output, int timeout_ms) {
  output.clear();
  int from[2];
  if (!make_pipe(from)) return false;
  int in = above_standard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int errors = memory_file();
  std::vector<char*> args = c_argv(argv);
  pid_t pid = in >= 0 && errors >= 0 ? spawn(args.data(), in, from[1], errors) : -1;
  close_fd(in);
  close_fd(errors);
  close_fd(from[1]);
  if (pid < 0) {
    close_fd(from[0]);
    return false;
  }
  timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  auto left_ms = [&start, timeout_ms] {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    return spent < timeout_ms ? static_cast<int>(timeout_ms - spent) : 0;
  };
  char buf[4096];
  for (int left; (left = left_ms()) > 0;) {
    pollfd p{from[0], POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(from[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  close_fd(from[0]);
  // Its output has ended; it is given what is left of the time to end as well.
  int status = 0;
  if (!reaped_within(pid, left_ms(), &status)) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string last_error_line(const ssh_link& link) {
  if (link.errors < 0) return {};
  struct stat st;
  if (::fstat(link.errors, &st) != 0) return {};
  // The reason is near the end; a verbose ssh may have written far more before it.
  char buf[4096];
  off_t from = st.st_size > static_cast<off_t>(sizeof buf) ? st.st_size - static_cast<off_t>(sizeof buf) : 0;
  ssize_t n = ::pread(link.errors, buf, sizeof buf, from);
  if (n <= 0) return {};
  std::string text(buf, static_cast<std::size_t>(n));
  std::string line;
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    line.clear();
    for (std::size_t i = start; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != 0x7f) line += static_cast<char>(c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) return line;
    end = start == 0 ? 0 : start - 1;
  }
  return {};
}

void end_link(ssh_link& link, int grace_ms) {
  close_fd(link.to_server);
  close_fd(link.from_server);
  if (link.pid > 0) reap(link.pid, grace_ms);
  link.pid = -1;
}

void forget_link(ssh_link& link) { close_fd(link.errors); }

void kill_link(pid_t pid) {
  if (pid <= 0) return;
  const int saved = errno;
  ::kill(-pid, SIGTERM);
  int status;
  bool gone = false;
  for (int waited = 0; waited < 500 && !gone; waited += 10) {
    gone = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!gone) pause_ms(10);
  }
  if (!gone) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  errno = saved;
}

}  // namespace dos

// A terminal that stops taking output (a stalled ssh client, a paused pane) and what the
// process does meanwhile, seen from outside: its state, its end, the position of a file
// it is copying.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"

namespace e2e {

// The state letter of /proc/PID/stat ('T' stopped, 'S' sleeping, ...), or 0.
inline char process_state(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return 0;
  auto close_paren = text->rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < text->size() ? (*text)[close_paren + 2] : 0;
}

// Whether the process reaches state within limit (polled).
inline bool reaches_state(pid_t pid, char state, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (process_state(pid) != state && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return process_state(pid) == state;
}

// Whether the process has ended, without reaping it and without reading its terminal.
inline bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the terminal the process has as standard input takes no more output: a byte
// written to it without waiting is refused. The probe is a NUL, which a terminal shows
// as nothing, in case it is taken.
inline bool terminal_full(pid_t pid) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/fd/0", static_cast<int>(pid));
  char path[PATH_MAX];
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool full = write(fd, "", 1) < 0 && errno == EAGAIN;
  close(fd);
  return full;
}

// From here the test reads nothing: every resize makes the program draw its whole
// screen again, until the terminal's buffer is full and stays so, not a byte taken for
// 300 ms (the kernel moves what it holds between its buffers for a while after the
// first refusal). The terminal is 25 x 80 again at the end. False when it never fills.
inline bool fill_terminal(Term& t) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  auto full_since = Clock::now();
  bool full = false;
  while (Clock::now() < deadline) {
    if (!terminal_full(t.pid())) {
      full = false;
      t.resize(24, 80);
      t.resize(25, 80);
    } else if (!full) {
      full = true;
      full_since = Clock::now();
    } else if (Clock::now() - full_since >= std::chrono::milliseconds(300)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The position of the process's descriptor open on a file whose path ends in `tail`
// (/proc/PID/fdinfo), or nothing.
inline std::optional<long long> file_position(pid_t pid, const std::string& tail) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(it->path(), lec).string();
    if (lec || target.size() < tail.size() || target.compare(target.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    auto info = read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + it->path().filename().string());
    if (!info || info->compare(0, 4, "pos:") != 0) continue;
    return std::atoll(info->c_str() + 4);
  }
  return std::nullopt;
}

}  // namespace e2e

// Waiting for a program under test to be still: blocked reading its input, or in one of
// its pauses, with everything it drew read. What a process is doing is read from /proc.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"

namespace e2e {

// The system call the process is in, as /proc/PID/syscall gives it (the call's number,
// then its arguments), or nothing.
inline std::optional<std::string> current_syscall(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
  return read_file(path);
}

// Whether `blocked` holds for the process or, under a wrapper that runs the program as
// its child (sh -c, unshare, setsid -w), for one of its descendants.
template <typename Blocked>
bool any_in_tree(pid_t pid, const Blocked& blocked, int depth = 0) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(pid), static_cast<int>(pid));
  if (depth < 4) {
    std::istringstream children(read_file(path).value_or(""));
    for (pid_t child; children >> child;) {
      if (any_in_tree(child, blocked, depth + 1)) return true;
    }
  }
  auto text = current_syscall(pid);
  return text && blocked(*text);
}

// The numbers of the system calls the waits look for; -1 where the machine has no such call.
#ifdef SYS_poll
inline constexpr long kSysPoll = SYS_poll;
#else
inline constexpr long kSysPoll = -1;
#endif
#ifdef SYS_nanosleep
inline constexpr long kSysNanosleep = SYS_nanosleep;
#else
inline constexpr long kSysNanosleep = -1;
#endif

// Whether the call in `text` (as current_syscall() gives it) is one of `calls`.
inline bool call_is(const std::string& text, std::initializer_list<long> calls) {
  long nr = std::strtol(text.c_str(), nullptr, 10);
  for (long c : calls) {
    if (c >= 0 && c == nr) return true;
  }
  return false;
}

// Whether the program is blocked waiting for a key or a line: in poll() on its input
// with no timeout. The screen it drew before waiting has then been written whole, which
// a test can wait for without knowing what shows (on a terminal too small for the
// prompt's text).
inline bool waiting_for_input(pid_t pid) {
  return any_in_tree(pid, [](const std::string& text) {
    // poll(fds, 1, -1): the timeout is the third argument; ppoll's is a null pointer.
    return call_is(text, {kSysPoll, SYS_ppoll}) &&
           (text.find(" 0x1 0xffffffff") != std::string::npos || text.find(" 0x1 0x0 ") != std::string::npos);
  });
}

// Whether the program is in one of its pauses (the closing sequence's), which it makes
// only after the screen has been sent whole.
inline bool pausing(pid_t pid) {
  return any_in_tree(pid, [](const std::string& text) { return call_is(text, {kSysNanosleep, SYS_clock_nanosleep}); });
}

// Bytes the program has read so far, from every descriptor (/proc/PID/io, rchar).
inline long bytes_read(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  auto text = read_file(path);
  if (!text) return -1;
  size_t at = text->find("rchar: ");
  return at == std::string::npos ? -1 : std::atol(text->c_str() + at + 7);
}

// Reads output until none has come for 100 ms.
inline void read_until_quiet(Term& t) {
  size_t seen = t.bytes_sent();
  auto quiet_since = Clock::now();
  t.wait_for([&] {
    if (t.bytes_sent() != seen) {
      seen = t.bytes_sent();
      quiet_since = Clock::now();
    }
    return Clock::now() - quiet_since >= std::chrono::milliseconds(100);
  });
}

// Waits until the program waits for input and everything it drew has been read (no
// output for 100 ms after that). A test that has seen a text of the prompt or the
// question calls it before it reads the cells around that text: frames are paced, and
// the rest of the screen may come in a later one.
inline bool wait_until_waiting(Term& t) {
  if (!t.wait_for([&] { return waiting_for_input(t.pid()); })) return false;
  read_until_quiet(t);
  return true;
}

// The same for a screen the program pauses on (or ends with): waits until it waits for
// input, pauses or has ended, and everything it drew has been read.
inline bool wait_until_idle(Term& t) {
  if (!t.wait_for([&] { return !t.running() || waiting_for_input(t.pid()) || pausing(t.pid()); })) return false;
  read_until_quiet(t);
  return true;
}

// Types keys and waits until the program has read them all and waits again (or ended).
inline bool type_and_wait(Term& t, std::string_view keys) {
  long before = bytes_read(t.pid());
  t.send(keys);
  long want = before + static_cast<long>(keys.size());
  if (!t.wait_for([&] { return !t.running() || (bytes_read(t.pid()) >= want && waiting_for_input(t.pid())); }))
    return false;
  return !t.running() || wait_until_waiting(t);
}

}  // namespace e2e

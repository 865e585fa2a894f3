// The steps of a run at the terminal: waiting until the program waits for input, typing
// at the prompt and the question, and the usual way to the overwrite question (a
// download of F:\\SRC.BIN onto an existing C:\\DST.BIN).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/e2e/drives.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"

namespace e2e {

// The texts the prompt and the question end with, the places where the program waits.
inline constexpr char kDownloadPrompt[] = "Your destination drive:\\path\\filename.ext:";
inline constexpr char kUploadPrompt[] = "Your source drive:\\path\\filename.ext:";
inline constexpr char kQuestion[] = "Overwrite the existing file";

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

// Waits for the prompt and types the local path and Enter. False when no prompt came.
inline bool type_local_path(Term& t, std::string_view path, bool upload = false) {
  if (!t.wait_for_text(upload ? kUploadPrompt : kDownloadPrompt)) return false;
  t.send(std::string(path) + "\r");
  return true;
}

// Waits for the overwrite question and presses key.
inline bool answer_question(Term& t, std::string_view key) {
  if (!t.wait_for_text(kQuestion)) return false;
  t.send(key);
  return true;
}

// A download of F:\\SRC.BIN onto C:\\DST.BIN (or another name on C:), which exists: what
// run_to_question() and start_download() set up.
struct Overwriting {
  std::string source = binary_content(40000);  // F:\\SRC.BIN
  std::optional<std::string> old = "old";      // the destination before the run; nothing: none
  std::string name = "DST.BIN";                 // the destination's name on C:
  Options options{};                            // the drives are added
  // Given, records F:\\SRC.BIN and, with keep_old, the old destination before the run,
  // for a test that checks they are left as they were.
  KeptFiles* kept = nullptr;
  bool keep_old = true;
};

// Writes the files of `run` on d's drives and records them as it says.
inline void place_files(const Drives& d, const Overwriting& run) {
  write_file(d.f / "SRC.BIN", run.source);
  if (run.old) write_file(d.c / run.name, *run.old);
  if (run.kept != nullptr) {
    run.kept->keep(d.f / "SRC.BIN");
    if (run.keep_old) run.kept->keep(d.c / run.name);
  }
}

// place_files(), then starts `bravel d F:\\SRC.BIN` on t and waits until the program waits
// at the prompt, drawn whole.
inline testing::AssertionResult start_download(Term& t, const Drives& d, const Overwriting& run) {
  place_files(d, run);
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options(run.options));
  if (!t.wait_for_text(kDownloadPrompt) || !wait_until_waiting(t))
    return testing::AssertionFailure() << "no prompt\n" << t.dump();
  return testing::AssertionSuccess();
}

// start_download(), then types C:\\name and Enter and waits until the program waits at the
// overwrite question, drawn whole.
inline testing::AssertionResult run_to_question(Term& t, const Drives& d, const Overwriting& run = {}) {
  if (auto r = start_download(t, d, run); !r) return r;
  t.send("C:\\" + run.name + "\r");
  if (!t.wait_for_text(kQuestion) || !wait_until_waiting(t))
    return testing::AssertionFailure() << "no overwrite question\n" << t.dump();
  return testing::AssertionSuccess();
}

}  // namespace e2e

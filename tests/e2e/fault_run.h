// What the fault and robustness tests share: the two drives of a run, a source file, the
// fault library (tests/faults/) put in front of the program, typing at the prompt and
// the question, and the message window a failure ends with.
#pragma once

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"
#include "tests/faults/fault_env.h"

namespace e2e {

// C: (the local drive) and F: (the remote one) as folders in a scratch folder.
struct TwoDrives {
  std::filesystem::path c;
  std::filesystem::path f;

  explicit TwoDrives(const std::filesystem::path& under) : c(under / "c"), f(under / "f") {
    std::filesystem::create_directories(c);
    std::filesystem::create_directories(f);
  }

  std::map<std::string, std::string> env() const {
    return {{"BRAVEL_DRIVE_C", c.string()}, {"BRAVEL_DRIVE_F", f.string()}};
  }
  Options options(Options opt = {}) const {
    for (const auto& [k, v] : env()) opt.env[k] = v;
    return opt;
  }
};

// n bytes in which every byte value occurs and no block of 32000 repeats another, so a
// block written twice, skipped or written at the wrong place shows.
inline std::string source_bytes(size_t n, std::uint32_t seed = 7) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// The fault library, when the build made it (tests/faults/CMakeLists.txt).
inline std::string fault_library() {
#ifdef BRAVEL_FAULTS_LIB
  return std::filesystem::exists(BRAVEL_FAULTS_LIB) ? BRAVEL_FAULTS_LIB : "";
#else
  return "";
#endif
}

// opt with the fault library preloaded and the faults (fault_env.h) set. The harness adds
// what a sanitized program needs to start under LD_PRELOAD.
inline Options with_faults(Options opt, const std::map<std::string, std::string>& faults) {
  opt.env["LD_PRELOAD"] = fault_library();
  for (const auto& [k, v] : faults) opt.env[k] = v;
  return opt;
}

#define SKIP_WITHOUT_FAULT_LIBRARY()                                                     \
  do {                                                                                   \
    if (e2e::fault_library().empty())                                                    \
      GTEST_SKIP() << "the fault library (tests/faults, libbravel_faults.so) was not built"; \
  } while (0)

// The texts the prompt and the question end with, the places where the program waits.
inline constexpr char kDownloadPrompt[] = "Your destination drive:\\path\\filename.ext:";
inline constexpr char kUploadPrompt[] = "Your source drive:\\path\\filename.ext:";
inline constexpr char kQuestion[] = "Overwrite the existing file";

// Whether the program is blocked waiting for a key or a line: in poll() on its input
// with no timeout (/proc/PID/syscall: the call's number, then its arguments). The
// screen it drew before waiting has then been written whole, which a test can wait
// for without knowing what shows (on a terminal too small for the prompt's text).
inline bool waiting_for_input(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
  auto text = read_file(path);
  if (!text) return false;
  long nr = std::strtol(text->c_str(), nullptr, 10);
  bool polls = false;
#ifdef SYS_poll
  polls = polls || nr == SYS_poll;
#endif
#ifdef SYS_ppoll
  polls = polls || nr == SYS_ppoll;
#endif
  // poll(fds, 1, -1): the timeout is the third argument; ppoll's is a null pointer.
  return polls && (text->find(" 0x1 0xffffffff") != std::string::npos || text->find(" 0x1 0x0 ") != std::string::npos);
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

// Waits until the program waits for input and everything it drew has been read (no
// output for 100 ms after that).
inline bool wait_until_waiting(Term& t) {
  if (!t.wait_for([&] { return waiting_for_input(t.pid()); })) return false;
  size_t seen = t.bytes_sent();
  auto quiet_since = Clock::now();
  t.wait_for([&] {
    if (t.bytes_sent() != seen) {
      seen = t.bytes_sent();
      quiet_since = Clock::now();
    }
    return Clock::now() - quiet_since >= std::chrono::milliseconds(100);
  });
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

// A failure's message window, as the program leaves it on the screen: the title centred
// in the frame's top row (row 9) and the message on row 10 from column 39 - length / 2,
// black on light grey. Empty when it is there, else what is wrong.
inline std::string message_window_problem(const Term& t, std::string_view title, std::string_view message) {
  std::string out;
  auto at_title = t.find(title);
  if (!at_title || at_title->y != 9) out += "no title \"" + std::string(title) + "\" on row 9; ";
  int x = 39 - static_cast<int>(message.size()) / 2;
  if (t.text(x, x + static_cast<int>(message.size()) - 1, 10) != message) {
    out += "no message \"" + std::string(message) + "\" on row 10 from column " + std::to_string(x) + "; ";
  } else if (t.attr(x, 10) != 0x70) {
    out += "message not black on light grey; ";
  }
  return out;
}

}  // namespace e2e

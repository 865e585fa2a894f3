// The steps of a run of the program at the terminal: typing at the prompt and the
// question, and the usual way to the overwrite question (a download of F:\SRC.BIN onto
// an existing C:\DST.BIN); with them the waits for the program (waits.h).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/drives.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

namespace e2e {

// The texts the prompt and the question end with, the places where the program waits.
inline constexpr char kDownloadPrompt[] = "Your destination drive:\\path\\filename.ext:";
inline constexpr char kUploadPrompt[] = "Your source drive:\\path\\filename.ext:";
inline constexpr char kQuestion[] = "Overwrite the existing file";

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

// A download of F:\SRC.BIN onto C:\DST.BIN (or another name on C:), which exists: what
// run_to_question() and start_download() set up.
struct Overwriting {
  std::string source = binary_content(40000);  // F:\SRC.BIN
  std::optional<std::string> old = "old";      // the destination before the run; nothing: none
  std::string name = "DST.BIN";                 // the destination's name on C:
  Options options{};                            // the drives are added
  // Given, records F:\SRC.BIN and, with keep_old, the old destination before the run,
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

// place_files(), then starts `bravel d F:\SRC.BIN` on t and waits until the program waits
// at the prompt, drawn whole.
inline testing::AssertionResult start_download(Term& t, const Drives& d, const Overwriting& run) {
  place_files(d, run);
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options(run.options));
  if (!t.wait_for_text(kDownloadPrompt) || !wait_until_waiting(t))
    return testing::AssertionFailure() << "no prompt\n" << t.dump();
  return testing::AssertionSuccess();
}

// start_download(), then types C:\name and Enter and waits until the program waits at the
// overwrite question, drawn whole.
inline testing::AssertionResult run_to_question(Term& t, const Drives& d, const Overwriting& run = {}) {
  if (auto r = start_download(t, d, run); !r) return r;
  t.send("C:\\" + run.name + "\r");
  if (!t.wait_for_text(kQuestion) || !wait_until_waiting(t))
    return testing::AssertionFailure() << "no overwrite question\n" << t.dump();
  return testing::AssertionSuccess();
}

}  // namespace e2e

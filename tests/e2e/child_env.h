// The environment a program under test starts with, the same for a run on a terminal
// (Term) and one without (Headless), and the sanitizer reports it leaves behind.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct ChildEnvironment {
  // The run's own folder: HOME is `scratch`/home and TMPDIR `scratch`/tmp (both made), and
  // the sanitizers write their reports to `scratch`/sanitizer.PID, unless `set` gives HOME
  // or TMPDIR or sanitizer_dir is set.
  std::filesystem::path scratch;
  // Where the sanitizer reports go instead of `scratch` (made); empty: `scratch`.
  std::filesystem::path sanitizer_dir{};
  // TERM for the child; nothing: TERM removed (no terminal).
  std::optional<std::string> term{};
  // Set over the defaults; ASAN_OPTIONS and UBSAN_OPTIONS go after the harness's own.
  std::map<std::string, std::string> set{};
  // Removed after `set` is applied.
  std::vector<std::string> unset{};
};

// "NAME=value" strings for execve. The test process's environment with:
//   removed, so the machine's own settings cannot reach the program: every BRAVEL_DRIVE_*,
//     BRAVEL_PALETTE, COLORTERM, NO_COLOR, XDG_DATA_HOME, COLUMNS, LINES, LANG and every
//     LC_* (the locale is LC_ALL alone);
//   set: LC_ALL=C.UTF-8, HOME, TERM as given;
//   then `set` and `unset`;
//   last ASAN_OPTIONS and UBSAN_OPTIONS: a log_path in the sanitizer folder, and
//     verify_asan_link_order=0 when LD_PRELOAD is not empty (a sanitized program under a
//     preloaded library refuses to start otherwise), ahead of the value given in `set`
//     or, without one, the inherited value.
std::vector<std::string> child_environment(const ChildEnvironment& c);

// The folder the sanitizer reports of a run with these settings go to.
std::filesystem::path sanitizer_folder(const ChildEnvironment& c);

// What the sanitizers of a child started with this folder reported (empty if nothing).
std::string sanitizer_reports_in(const std::filesystem::path& folder);
// Removes them, for a test that expected a report and has read it.
void remove_sanitizer_reports(const std::filesystem::path& folder);

}  // namespace e2e

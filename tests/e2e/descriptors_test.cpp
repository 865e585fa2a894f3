// The program's descriptors as a careless shell leaves them: standard input, output or
// error closed at the start (<&-, >&-, 2>&-) are taken by /dev/null, so no file of the
// copy takes their number, and a closed standard input is no answer at all; and with
// hardly any descriptor to spare (ulimit -n) every step that runs out says so with
// its own reason, "Too many open files".
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::KeptFiles;
using e2e::Term;

namespace {

// What descriptor fd of the process is open on (/proc/PID/fd), or "" when it is closed.
std::string target_of(pid_t pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

struct ClosedCase {
  const char* label;
  const char* redirection;  // for the shell that starts the program
  int fd;                   // the descriptor it closes
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.label; }

class ClosedAtStart : public testing::TestWithParam<ClosedCase> {};

// Standard output or error closed: the copy runs as usual, and while it runs the
// descriptor is /dev/null, not the file being copied to.
TEST_P(ClosedAtStart, TheDescriptorIsDevNullAndTheCopyRuns) {
  const ClosedCase& c = GetParam();
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(16 * 32000, 2);
  e2e::Options opt = e2e::with_faults(
      {.wrapper = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirection}}, {{faults::kReadDelay, "100"}});
  ASSERT_TRUE(e2e::start_download(t, d, {.source = src, .old = std::nullopt, .options = opt}));
  t.send("C:\\DST.BIN\r");
  ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
  EXPECT_EQ(target_of(t.pid(), c.fd), "/dev/null");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", src), "");
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedAtStart,
                         testing::Values(ClosedCase{"StandardOutput", ">&-", 1},
                                         ClosedCase{"StandardError", "2>&-", 2}),
                         [](const testing::TestParamInfo<ClosedCase>& i) { return std::string(i.param.label); });

// Standard input closed: no line can come, which is no empty line (that would copy to
// the default path): the run ends at the prompt with status 2 and copies nothing.
TEST(ClosedAtStart, StandardInputIsAFailedInput) {
  Term t;
  Drives d(t);
  e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(1000));
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options({.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" <&-"}}));
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_FALSE(fs::exists(d.c / "TEMP" / "SRC.BIN")) << "copied to the default path";
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

// With the limit on open descriptors set lower and lower, the run fails at one step or
// another, or (with enough) copies; whichever step runs out of descriptors reports
// EMFILE, never another reason, and nothing is left behind: with the names as they are
// on the disk, with names in other letters, which list their folders, and onto a file
// written in place (a second name, typed as a host path), which needs a staging copy
// first: no descriptor for that is no reason to write over the old file without one.
// (From 6: at 5
// the program waits at the prompt with one descriptor free, and the undefined-behaviour
// sanitizer, which needs two for a pipe to check a pointer, reports its own failure.)
TEST(DescriptorLimit, EveryStepThatRunsOutSaysTooManyOpenFiles) {
  struct Naming {
    const char* label;
    const char* source;  // on the command line; the file is F:\SRC.BIN
    const char* name;    // the destination's name on the disk, typed as C:\DST.BIN
    bool second_link;    // the destination has a second name, OTHER.BIN: written in place
  };
  for (const Naming& n : {Naming{"names as on the disk", "F:\\SRC.BIN", "DST.BIN", false},
                          Naming{"names in other letters", "F:\\src.bin", "dst.bin", false},
                          Naming{"a file written in place", "F:\\SRC.BIN", "DST.BIN", true}}) {
    int failures = 0;
    for (int limit = 6; limit <= 14; ++limit) {
      SCOPED_TRACE(std::string(n.label) + ", ulimit -n " + std::to_string(limit));
      Term t;
      Drives d(t);
      KeptFiles kept;
      e2e::Overwriting run{.source = e2e::binary_content(70000, 3),
                           .name = n.name,
                           .options = {.stderr_file = t.dir() / "stderr",
                                       .wrapper = {"sh", "-c", "ulimit -n " + std::to_string(limit) +
                                                                   " && exec \"$0\" \"$@\""}},
                           .kept = &kept,
                           .keep_old = false};
      e2e::place_files(d, run);
      if (n.second_link) fs::create_hard_link(d.c / n.name, d.c / "OTHER.BIN");
      t.start({BRAVEL_EXE, "d", n.source}, d.options(run.options));
      ASSERT_TRUE(e2e::type_local_path(t, n.second_link ? (d.c / n.name).string() : "C:\\DST.BIN")) << t.dump();
      if (t.wait_for_text(e2e::kQuestion, std::chrono::seconds(3))) t.send("y");
      e2e::ExitStatus st = t.wait_exit();
      const std::string line = e2e::read_file(t.dir() / "stderr").value_or("");
      if (st.shell_status() == 0) {
        EXPECT_EQ(e2e::content_problem(d.c / n.name, run.source), "");
        EXPECT_EQ(line, "");
      } else {
        ++failures;
        EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
        EXPECT_TRUE(line.ends_with(": Too many open files\n")) << line;
        EXPECT_EQ(e2e::content_problem(d.c / n.name, "old"), "") << "the old file was not kept";
      }
      EXPECT_EQ(kept.changes(), "");
      EXPECT_EQ(e2e::unexpected_entries(d.c, n.second_link ? std::vector<std::string>{n.name, "OTHER.BIN"}
                                                           : std::vector<std::string>{n.name}),
                "");
    }
    EXPECT_GT(failures, 2) << n.label << ": the limits tried never ran the program out of descriptors";
  }
}

}  // namespace

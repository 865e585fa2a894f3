// What a script without a screen learns of a run: one line on standard error for every
// ending but a finished copy ("bravel: PATH: what happened: the system's reason"), none
// when standard error is the screen's own terminal; and no pauses of the closing
// sequence, since there are no windows to watch go.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/headless.h"
#include "tests/e2e/steps.h"

using e2e::Drives;
using e2e::SmallDisk;
using e2e::Term;
using e2e::read_file;
using e2e::write_file;
namespace fs = std::filesystem;

namespace {

struct EndingCase {
  const char* label;
  std::vector<std::string> args;
  std::string input;  // standard input, a pipe
  bool existing;      // C:\X.TXT is there
  std::string line;   // standard error; "{free}" stands for the small disk's free bytes
  int status;
  bool small_disk = false;  // F: is a 64 KiB disk
  std::string local_file{};  // one more existing file on C:, relative to its folder
  std::string link_out{};    // a link on F: to a file outside every drive
  // What line mode writes instead, where it differs: the line that ends a finished copy.
  std::string line_mode_line{};
  std::map<std::string, std::string> env{};  // more of the program's environment
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.label; }

class Ending : public testing::TestWithParam<EndingCase> {};

// Each run is headless: a session without a terminal (setsid), standard output and error
// to files. In line mode (-b) too, the same status and the same line.
void expect_ending(const EndingCase& c, bool line_mode) {
  std::string why;
  if (c.small_disk && !SmallDisk::permitted(&why)) GTEST_SKIP() << why;
  Term t;
  Drives d(t);
  SmallDisk disk(d.f, t.dir() / "after");
  write_file(d.f / "X.TXT", e2e::binary_content(5000));
  write_file(d.c / "BIG.BIN", e2e::binary_content(200000));
  if (c.existing) write_file(d.c / "X.TXT", "old");
  if (!c.local_file.empty()) {
    fs::create_directories((d.c / c.local_file).parent_path());
    write_file(d.c / c.local_file, "old");
  }
  if (!c.link_out.empty()) {
    write_file(t.dir() / "outside.txt", "the user's own");
    fs::create_symlink(t.dir() / "outside.txt", d.f / c.link_out);
  }
  e2e::Options opt = d.options({.stdin_from = e2e::Stdin::pipe,
                                .stdin_bytes = c.input,
                                .stdout_to = e2e::Stdout::file,
                                .stdout_file = t.dir() / "stdout",
                                .stderr_file = t.dir() / "stderr"});
  for (const auto& [name, value] : c.env) opt.env[name] = value;
  opt.wrapper = {"setsid", "-w"};
  if (c.small_disk) {
    const std::vector<std::string> mount = disk.wrapper();
    opt.wrapper.insert(opt.wrapper.end(), mount.begin(), mount.end());
  }
  std::vector<std::string> argv{BRAVEL_EXE};
  if (line_mode) argv.push_back("-b");
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  t.start(argv, opt);
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), c.status) << st;
  EXPECT_EQ(t.bytes_sent(), 0u) << "drawn without a terminal";
  std::string want = line_mode && !c.line_mode_line.empty() ? c.line_mode_line : c.line;
  if (const auto at = want.find("{free}"); at != std::string::npos)
    want.replace(at, 6, std::to_string(disk.free_before_run()));
  EXPECT_EQ(read_file(t.dir() / "stderr").value_or("(none)"), want);
}

TEST_P(Ending, OneLineOnStandardError) { expect_ending(GetParam(), false); }
TEST_P(Ending, TheSameInLineMode) { expect_ending(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(
    Endings, Ending,
    testing::Values(
        EndingCase{.label = "Copied", .args = {"d", "F:\\X.TXT"}, .input = "C:\\X.TXT\n", .existing = false,
                   .line = "", .status = 0,
                   .line_mode_line = "bravel: F:\\X.TXT: copied to C:\\X.TXT (5000 bytes)\n"},
        EndingCase{"Syntax", {"d"}, "", false,
                   "bravel: wrong number of arguments (usage: bravel [-b] u|d FILE; see bravel --help)\n", 2},
        EndingCase{"FirstArgument", {"x", "F:\\X.TXT"}, "", false, "bravel: the first argument is neither d nor u\n", 2},
        EndingCase{"DriveRefused", {"d", "F:\\X.TXT"}, "q:\\x.txt\n", false,
                   "bravel: q:\\x.txt: invalid drive for the local file (only A: to D:)\n", 2},
        EndingCase{"LineTooLong", {"d", "F:\\X.TXT"}, "C:\\" + std::string(90, 'A') + "\n", false,
                   "bravel: the local path is longer than 79 characters\n", 2},
        EndingCase{"SourceMissing", {"d", "F:\\NOPE.TXT"}, "C:\\X.TXT\n", false,
                   "bravel: F:\\NOPE.TXT: cannot open the source file: No such file or directory\n", 2},
        EndingCase{"UploadSourceMissing", {"u", "F:\\X.TXT"}, "C:\\NOPE.TXT\n", false,
                   "bravel: C:\\NOPE.TXT: cannot open the source file: No such file or directory\n", 2},
        EndingCase{"DestinationFolderMissing", {"d", "F:\\X.TXT"}, "C:\\NO\\X.TXT\n", false,
                   "bravel: C:\\NO\\X.TXT: cannot create the destination file: No such file or directory\n", 2},
        EndingCase{"SameFile", {"d", "C:\\X.TXT"}, "C:\\X.TXT\ny", true,
                   "bravel: C:\\X.TXT: the source and the destination are the same file\n", 2},
        // The local path is named as it was typed, or as the default was made, although
        // the screen shows it upper-cased.
        EndingCase{"NotReplaced", {"d", "F:\\X.TXT"}, "c:\\temp\\old.txt\nn", false,
                   "bravel: c:\\temp\\old.txt: not replaced (the answer was not Y)\n", 1, false, "TEMP/OLD.TXT"},
        EndingCase{"DefaultNotReplaced", {"d", "F:\\Low.txt"}, "\nn", false,
                   "bravel: C:\\TEMP\\Low.txt: not replaced (the answer was not Y)\n", 1, false, "TEMP/LOW.TXT"},
        EndingCase{"TypedInSmallNotCreated", {"d", "F:\\X.TXT"}, "c:\\no\\x.txt\n", false,
                   "bravel: c:\\no\\x.txt: cannot create the destination file: No such file or directory\n", 2},
        EndingCase{"HostDeviceTypedInSmall", {"d", "F:\\X.TXT"}, "/dev/full\ny", false,
                   "bravel: /dev/full: cannot write the destination file: No space left on device\n", 2},
        EndingCase{"NoAnswer", {"d", "F:\\X.TXT"}, "C:\\X.TXT\n", true,
                   "bravel: C:\\X.TXT: not replaced (the answer was not Y)\n", 1},
        EndingCase{"NoSpace", {"u", "F:\\BIG.BIN"}, "C:\\BIG.BIN\n", false,
                   "bravel: F:\\BIG.BIN: not enough space on the destination (needed 200000, available {free})\n", 1,
                   true},
        EndingCase{"DriveQueryFails", {"u", "G:\\X.TXT"}, "C:\\BIG.BIN\n", false,
                   "bravel: G:\\X.TXT: cannot measure the free space on the destination's drive\n", 2},
        // A link out of its drive is refused by the program, not by the system.
        EndingCase{.label = "SourceLinkLeavesItsDrive", .args = {"d", "F:\\OUT.TXT"}, .input = "C:\\X.TXT\n",
                   .existing = false,
                   .line = "bravel: F:\\OUT.TXT: cannot open the source file: the path leads outside its drive\n",
                   .status = 2, .link_out = "OUT.TXT"},
        EndingCase{.label = "DestinationLinkLeavesItsDrive", .args = {"u", "F:\\OUT.TXT"}, .input = "C:\\X.TXT\n",
                   .existing = true,
                   .line = "bravel: F:\\OUT.TXT: cannot create the destination file: the path leads outside its "
                           "drive\n",
                   .status = 2, .link_out = "OUT.TXT"},
        // A drive's own reason is escaped as a path is: it can quote the drive's value.
        EndingCase{.label = "DriveValueEscaped", .args = {"u", "G:\\X.TXT"}, .input = "C:\\X.TXT\n",
                   .existing = true,
                   .line = "bravel: G:\\X.TXT: cannot measure the free space on the destination's drive: "
                           "BRAVEL_DRIVE_G: sftp://h\\033[1mst/x: the host holds a blank or a control byte\n",
                   .status = 2, .env = {{"BRAVEL_DRIVE_G", "sftp://h\x1b[1mst/x"}}},
        // Control bytes and broken UTF-8 in a name are escaped; valid UTF-8 is kept.
        EndingCase{"NameEscaped", {"d", "F:\\\x1b[31mA\x9b\xc3\xa9\xc2\x85.TXT"}, "C:\\X.TXT\n", false,
                   "bravel: F:\\\\033[31mA\\x9b\xc3\xa9\\xc2\\x85.TXT: cannot open the source file: No such file or "
                   "directory\n",
                   2}),
    [](const testing::TestParamInfo<EndingCase>& i) { return std::string(i.param.label); });

// A download headless whose source is slow (150 ms a read), started with standard error
// to stderr_file; returns once the copy has read its first block, 31 blocks before the end.
bool start_slow_copy(e2e::Headless& h, const fs::path& dir, const fs::path& stderr_file) {
  Drives d(dir);
  write_file(d.f / "SRC.BIN", e2e::binary_content(32 * 32000));
  write_file(dir / "answers", "C:\\DST.BIN\n");
  e2e::HeadlessOptions o;
  o.env = d.env();
  o.env["LD_PRELOAD"] = e2e::fault_library();
  o.env[faults::kReadDelay] = "150";
  o.env[faults::kLog] = (dir / "calls").string();
  o.stdin_file = dir / "answers";
  o.stderr_file = stderr_file;
  h.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, o);
  const auto deadline = e2e::Clock::now() + e2e::kTimeout;
  while (read_file(dir / "calls").value_or("").find("read ") == std::string::npos) {
    if (e2e::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Ended by a signal in the middle of a copy, without a terminal: the status says which
// signal, and so does the one line on standard error.
TEST(Interrupted, ASignalMidCopyIsToldOnStandardError) {
  ASSERT_FAULT_LIBRARY();
  const struct {
    int sig;
    int status;
    const char* line;
  } cases[] = {
      {SIGTERM, 143, "bravel: interrupted by SIGTERM\n"},
      {SIGINT, 130, "bravel: interrupted by SIGINT\n"},
      {SIGQUIT, 131, "bravel: interrupted by SIGQUIT\n"},
      {SIGHUP, 129, "bravel: interrupted by SIGHUP\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::TempDir dir;
    e2e::Headless h;
    ASSERT_TRUE(start_slow_copy(h, dir.path(), dir.path() / "stderr")) << "the copy never began";
    ::kill(h.pid(), c.sig);
    e2e::ExitStatus st = h.wait();
    EXPECT_EQ(st.shell_status(), c.status) << st;
    EXPECT_TRUE(st.exited) << "ended by its own handler: " << st;
    EXPECT_EQ(read_file(dir.path() / "stderr").value_or("(none)"), c.line);
  }
}

// Standard error that takes nothing more (a pipe nobody reads, full): the signal still
// ends the run at once, the line dropped rather than waited for.
TEST(Interrupted, AFullStandardErrorDoesNotHoldUpTheEnd) {
  ASSERT_FAULT_LIBRARY();
  e2e::TempDir dir;
  const fs::path fifo = dir.path() / "stderr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  e2e::Headless h;
  const bool started = start_slow_copy(h, dir.path(), fifo);
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  while (::write(filler, "x", 1) > 0) {
  }
  ASSERT_TRUE(started) << "the copy never began";
  ::kill(h.pid(), SIGTERM);
  e2e::ExitStatus st = h.wait(std::chrono::milliseconds(5000));
  EXPECT_FALSE(st.timed_out) << "still waiting for its standard error";
  EXPECT_EQ(st.shell_status(), 143) << st;
  ::close(filler);
  ::close(reader);
}

// Standard error on the terminal the screen is drawn on: a line there would garble the
// screen, and an overwrite refused at the screen or Ctrl-C need no telling: none is
// written.
TEST(ScreenTerminal, NoLineWhenStandardErrorIsTheScreen) {
  for (const bool ctrl_c : {false, true}) {
    SCOPED_TRACE(ctrl_c ? "Ctrl-C" : "refused");
    Term t;
    Drives d(t);
    write_file(d.f / "X.TXT", "x");
    write_file(d.c / "X.TXT", "old");
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"},
            d.options({.stdout_to = e2e::Stdout::file, .stdout_file = t.dir() / "stdout", .stderr_on_terminal = true}));
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\X.TXT")) << t.dump();
    if (ctrl_c) {
      ASSERT_TRUE(t.wait_for_text("Overwrite the existing file")) << t.dump();
      t.send("\x03");
    } else {
      ASSERT_TRUE(e2e::answer_question(t, "n")) << t.dump();
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), ctrl_c ? 130 : 1) << st;
    EXPECT_EQ(t.raw().find("bravel:"), std::string::npos) << t.dump();
  }
}

// Standard error on the screen's terminal: a run that fails, or a file that does not fit,
// tells why once the terminal is given back, in the line a script would get, below the
// screen. The screen above it is left whole, only scrolled up.
TEST(ScreenTerminal, TheReasonComesBelowTheScreenAtTheEnd) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string typed;
    const char* window;  // what stays on the screen (the message window's title)
    int window_row;
    const char* line;
  } cases[] = {
      {"missing source", {"d", "F:\\NOPE.TXT"}, "C:\\NEW.TXT", " ERROR Opening File ", 9,
       "bravel: F:\\NOPE.TXT: cannot open the source file: No such file or directory"},
      // The drive query's failure prints on standard output, into the screen.
      {"unmapped drive", {"u", "G:\\X.TXT"}, "C:\\X.TXT", "Error in getdfree", 14,
       "bravel: G:\\X.TXT: cannot measure the free space on the destination's drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Term t;
    Drives d(t);
    write_file(d.c / "X.TXT", "x");
    std::vector<std::string> argv{BRAVEL_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    t.start(argv, d.options({.stderr_on_terminal = true}));
    ASSERT_TRUE(e2e::type_local_path(t, c.typed, c.args[0] == "u")) << t.dump();
    EXPECT_EQ(t.wait_exit().shell_status(), 2) << t.dump();
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    // The line and the shell's new line below it scrolled the screen up.
    const int up = t.scrolled_rows();
    ASSERT_GE(up, 1) << t.dump();
    EXPECT_EQ(t.text(26 - up), c.line) << t.dump();
    const auto window = t.find(c.window);
    ASSERT_TRUE(window.has_value()) << t.dump();
    EXPECT_EQ(window->y, c.window_row - up) << t.dump();
    // Written once the colours are reset: in the terminal's own.
    EXPECT_EQ(t.cell(1, 26 - up).fg, e2e::kDefaultColour);
    EXPECT_EQ(t.raw().find("bravel:"), t.raw().rfind("bravel:")) << "written once";
  }
}

// A headless run makes no sleeping call at all (checked on its system calls, not its
// time), while on a terminal the closing sequence still pauses once per window.
TEST(Pauses, NoneHeadlessOnePerWindowOnATerminal) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "on a terminal");
    Term t;
    Drives d(t);
    write_file(d.f / "X.TXT", e2e::binary_content(5000));
    write_file(d.c / "X.TXT", "old");
    const std::string trace = (t.dir() / "trace").string();
    e2e::Options opt = d.options({.stdin_from = e2e::Stdin::pipe,
                                  .stdin_bytes = "C:\\X.TXT\ny",
                                  .stdout_to = e2e::Stdout::file,
                                  .stdout_file = t.dir() / "stdout"});
    opt.wrapper = {"strace", "-f", "-qq", "-e", "trace=nanosleep,clock_nanosleep", "-o", trace};
    opt.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
    if (headless) opt.wrapper.insert(opt.wrapper.begin(), {"setsid", "-w"});
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
    e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(30));
    ASSERT_EQ(st.shell_status(), 0) << st << t.dump();
    const std::string calls = read_file(trace).value_or("(no trace)");
    int sleeps = 0;
    for (auto at = calls.find("nanosleep("); at != std::string::npos; at = calls.find("nanosleep(", at + 1)) ++sleeps;
    // Filename, overwrite and transfer windows: three pauses of 650 ms on a terminal.
    EXPECT_EQ(sleeps, headless ? 0 : 3) << calls;
    if (!headless) {
      EXPECT_NE(calls.find("tv_nsec=650000000"), std::string::npos) << calls;
    }
  }
}

}  // namespace

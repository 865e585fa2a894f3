// Ending the program from outside: Ctrl-C on the terminal, SIGTERM and a terminal that
// closes (SIGHUP), at the prompt, at the overwrite question and during the copy; and a
// stop from outside followed by a continue. The
// status is 128 + the signal, the terminal gets its mode and colours back, and the files
// are left as they were (a copy cut short leaves a prefix of the source). Keys pressed
// at the question are taken whole: nothing of them is left for the shell to read.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/stalled.h"
#include "tests/e2e/term.h"
#include "tests/e2e/terminal_output.h"

namespace fs = std::filesystem;
using e2e::KeptFiles;
using e2e::Term;
using e2e::Drives;

namespace {

// One block a little over 150 ms: the copy of 32 blocks is still running when the test
// has seen its first count and acts.
constexpr size_t kSlowSource = 32 * 32000;
const char kSlowRead[] = "150";

// The terminal's input queue, seen from a descriptor of the test's own on the slave side.
class InputQueue {
 public:
  // Opens the terminal the program's standard input is.
  explicit InputQueue(pid_t pid) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/fd/0", static_cast<int>(pid));
    char path[PATH_MAX];
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    fd_ = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~InputQueue() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Bytes typed that nobody has read, a partial line included: after the program has
  // gone, what a shell would read next. (Canonical mode counts complete lines only, so
  // the count is taken with it off.)
  int pending() const {
    termios m{};
    if (fd_ < 0 || tcgetattr(fd_, &m) != 0) return -1;
    m.c_lflag &= static_cast<tcflag_t>(~ICANON);
    tcsetattr(fd_, TCSANOW, &m);
    int n = -1;
    ioctl(fd_, FIONREAD, &n);
    return n;
  }
  // As a shell would, while the program is stopped.
  void set_mode(const termios& m) const { tcsetattr(fd_, TCSANOW, &m); }
  void write(std::string_view bytes) const {
    [[maybe_unused]] ssize_t w = ::write(fd_, bytes.data(), bytes.size());
  }

 private:
  int fd_ = -1;
};

enum class Stage { prompt, question, copy };
enum class How { ctrl_c, ctrl_backslash, sigterm, hangup };

struct SignalCase {
  const char* label;
  Stage stage;
  How how;
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class Ending : public testing::TestWithParam<SignalCase> {};

TEST_P(Ending, StatusTerminalAndFilesAfterASignal) {
  const SignalCase& c = GetParam();
  if (c.stage == Stage::copy) {
    ASSERT_FAULT_LIBRARY();
  }
  Term t;
  Drives d(t);
  KeptFiles kept;
  e2e::Overwriting run{.source = e2e::binary_content(c.stage == Stage::copy ? kSlowSource : 70000),
                       .old = e2e::binary_content(5000, 3),
                       .kept = &kept};
  if (c.stage == Stage::copy) run.options = e2e::with_faults({}, {{faults::kReadDelay, kSlowRead}});
  if (c.stage == Stage::prompt) {
    ASSERT_TRUE(e2e::start_download(t, d, run));
    t.send("C:\\DS");  // half typed
  } else {
    ASSERT_TRUE(e2e::run_to_question(t, d, run));
  }
  if (c.stage == Stage::copy) {
    t.send("y");
    ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
  }

  switch (c.how) {
    case How::ctrl_c: t.send("\x03"); break;
    case How::ctrl_backslash: t.send("\x1c"); break;
    case How::sigterm: t.send_signal(SIGTERM); break;
    case How::hangup: t.hangup(); break;
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), c.status) << st << t.dump();
  EXPECT_TRUE(st.exited) << "ended by its own handler, not killed: " << st;
  if (c.how != How::hangup) {
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    e2e::OutputScan scan = e2e::scan_output(t.raw());
    EXPECT_EQ(e2e::last_colours(scan), "0") << "colours left set for the shell";
    EXPECT_TRUE(e2e::cursor_shown_at_end(scan));
    EXPECT_EQ(e2e::stray_report(scan), "");
  }
  EXPECT_EQ(t.sanitizer_report(), "");

  // Cut short in the middle of a replacement, the copy never took the old file's place.
  EXPECT_EQ(kept.changes(), "");
  EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Ending,
    testing::Values(SignalCase{"CtrlCAtThePrompt", Stage::prompt, How::ctrl_c, 130},
                    SignalCase{"CtrlCAtTheQuestion", Stage::question, How::ctrl_c, 130},
                    SignalCase{"CtrlCDuringTheCopy", Stage::copy, How::ctrl_c, 130},
                    // Ctrl-\ quits (SIGQUIT) the same way, without a core dump.
                    SignalCase{"CtrlBackslashAtTheQuestion", Stage::question, How::ctrl_backslash, 131},
                    SignalCase{"SigtermAtThePrompt", Stage::prompt, How::sigterm, 143},
                    SignalCase{"SigtermAtTheQuestion", Stage::question, How::sigterm, 143},
                    SignalCase{"SigtermDuringTheCopy", Stage::copy, How::sigterm, 143},
                    SignalCase{"HangupAtThePrompt", Stage::prompt, How::hangup, 129},
                    SignalCase{"HangupAtTheQuestion", Stage::question, How::hangup, 129},
                    SignalCase{"HangupDuringTheCopy", Stage::copy, How::hangup, 129}),
    [](const testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.label); });

// A stop the program cannot see coming (kill -STOP), then fg: meanwhile the shell put its
// own cooked mode on the terminal (echo, line editing) and wrote over the screen. On
// continuing, the program takes raw mode back and repaints, so the path typed next is
// echoed once, by the program, and the copy runs.
TEST(StoppedFromOutside, ContinuedItTakesItsModeBackAndRepaints) {
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(5000);
  ASSERT_TRUE(e2e::start_download(t, d, {.source = src, .old = std::nullopt}));
  const e2e::Pos prompt_at = *t.find(e2e::kDownloadPrompt);

  t.send_signal(SIGSTOP);
  ASSERT_TRUE(e2e::reaches_state(t.pid(), 'T', std::chrono::seconds(5)));
  // What the shell does while the job is stopped: its own mode, and its own output.
  {
    InputQueue shell(t.pid());
    ASSERT_TRUE(shell.ok());
    shell.set_mode(t.mode_before());
    shell.write("\x1b[H\x1b[2J[1]+  Stopped\r\n$ fg\r\n");
  }
  ASSERT_TRUE(t.wait_for_text("[1]+  Stopped")) << t.dump();
  t.send_signal(SIGCONT);
  ASSERT_TRUE(t.wait_for([&] { return !t.contains("[1]+  Stopped") && t.find(e2e::kDownloadPrompt) == prompt_at; }))
      << "no repaint after SIGCONT\n" << t.dump();

  t.send("C:\\DST.BIN");
  ASSERT_TRUE(t.wait_for_text("C:\\DST.BIN")) << t.dump();
  t.wait_quiet(std::chrono::milliseconds(200));
  int shown = 0;
  for (int y = 1; y <= t.rows(); ++y)
    for (auto at = t.text(y).find("DST.BIN"); at != std::string::npos; at = t.text(y).find("DST.BIN", at + 1)) ++shown;
  EXPECT_EQ(shown, 1) << "the typed path is not on the screen exactly once\n" << t.dump();
  t.send("\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", src), "");
}

// Ctrl-C is taken by the terminal (it becomes SIGINT and is dropped from the input), and
// what was typed before it at the prompt goes with it: the shell reads nothing.
TEST(Leftovers, NothingTypedAtThePromptReachesTheShellAfterCtrlC) {
  Term t;
  Drives d(t);
  e2e::write_file(d.f / "SRC.BIN", "x");
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options());
  ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
  InputQueue queue(t.pid());
  ASSERT_TRUE(queue.ok());
  t.send("C:\\HALF");
  ASSERT_TRUE(t.wait_for_text("C:\\HALF")) << t.dump();
  t.send("\x03");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 130) << st;
  EXPECT_EQ(queue.pending(), 0);
}

// A terminal that has stopped taking output (a stalled connection, a paused pane): the
// program waits for it to take the screen it drew before the prompt when SIGTERM
// comes. It must still end, with its terminal's mode given back, and not wait for
// someone to read what it drew.
TEST(Stalled, SigtermEndsTheProgramWhileItsOutputIsStuck) {
  Term t;
  Drives d(t);
  e2e::write_file(d.f / "SRC.BIN", "x");
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options());
  ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
  ASSERT_TRUE(e2e::fill_terminal(t)) << "the terminal never filled";
  kill(t.pid(), SIGTERM);
  EXPECT_TRUE(e2e::ended_within(t.pid(), std::chrono::seconds(3))) << "still waiting for its terminal";
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 143) << st;
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

// The mode the program finds need not be the usual one: whatever it was (as `stty -g`
// prints it) comes back, after a finished copy, a refusal and Ctrl-C. The shell around
// the program sets the mode, records it, and records it again after the program.
TEST(ModeAsFound, SttyBeforeEqualsSttyAfter) {
  struct Case {
    const char* stty;
    const char* keys;  // after the path
    int status;
  };
  const Case cases[] = {
      {"sane", "y", 0},        {"raw -echo", "y", 0},   {"-icrnl -ixon -iexten", "n", 1},
      {"cbreak -echoe", "\x03", 130}, {"raw -echo", "\x03", 1},  // raw: no ISIG, Ctrl-C is only a key
      {"-isig", "\x03", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stty ") + c.stty + ", then " + (c.keys[0] == 3 ? "Ctrl-C" : c.keys));
    Term t;
    Drives d(t);
    const std::string before = (t.dir() / "before").string(), after = (t.dir() / "after").string();
    e2e::Overwriting run;
    const std::string& src = run.source;
    // `trap :` keeps the shell alive through Ctrl-C without making the program ignore it.
    run.options.wrapper = {"sh", "-c",
                           std::string("trap : INT; stty ") + c.stty + " && stty -g > '" + before +
                               "' && \"$0\" \"$@\"; st=$?; stty -g > '" + after + "'; exit $st"};
    ASSERT_TRUE(e2e::run_to_question(t, d, run));
    t.send(c.keys);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), c.status) << st << t.dump();
    auto was = e2e::read_file(before), is = e2e::read_file(after);
    ASSERT_TRUE(was && is) << "stty did not record the mode";
    EXPECT_EQ(*is, *was);
    EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", c.status == 0 ? src : std::string("old")), "");
  }
}

// With SIGHUP ignored (nohup), a closed terminal does not end the program: its reads
// deliver nothing and its output goes nowhere. That is no answer at all, neither an empty
// line (which would copy to the default path) nor a refusal: the run ends with status 2
// and copies nothing. The program must not hang or spin on a terminal that is gone.
TEST(HangupIgnored, ClosedTerminalEndsTheRunWithoutCopying) {
  const e2e::Options nohup{.wrapper = {"sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""}};
  for (bool at_question : {false, true}) {
    SCOPED_TRACE(at_question ? "at the question" : "at the prompt");
    Term t;
    Drives d(t);
    KeptFiles kept;
    if (at_question) {
      ASSERT_TRUE(e2e::run_to_question(t, d, {.options = nohup, .kept = &kept}));
    } else {
      e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(1000));
      kept.keep(d.f / "SRC.BIN");
      t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options(nohup));
      ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
      ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
    }
    t.hangup();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 2) << st;
    EXPECT_EQ(kept.changes(), "");
    EXPECT_FALSE(e2e::fs::exists(d.c / "TEMP" / "SRC.BIN")) << "copied to the default path";
  }
}

struct KeyCase {
  const char* label;
  const char* keys;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class KeyAtTheQuestion : public testing::TestWithParam<KeyCase> {};

// Any key but Y refuses. A key that sends several bytes is read whole, so none of them
// is left on the terminal's input for the shell once the program has ended.
TEST_P(KeyAtTheQuestion, RefusesAndLeavesNoByteOfItBehind) {
  const KeyCase& c = GetParam();
  Term t;
  Drives d(t);
  KeptFiles kept;
  ASSERT_TRUE(e2e::run_to_question(t, d, {.source = e2e::binary_content(1000), .kept = &kept}));
  InputQueue queue(t.pid());
  ASSERT_TRUE(queue.ok());
  t.send(c.keys);
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 1) << st << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  EXPECT_EQ(queue.pending(), 0) << "bytes of the key left for the shell";
  EXPECT_EQ(kept.changes(), "");
}

// Single-byte keys (N, Enter, Esc) are download_test's; these send several bytes at once.
INSTANTIATE_TEST_SUITE_P(Keys, KeyAtTheQuestion,
                         testing::Values(KeyCase{"ArrowUp", "\x1b[A"}, KeyCase{"ArrowDownApplicationMode", "\x1bOB"},
                                         KeyCase{"F5", "\x1b[15~"}, KeyCase{"ShiftF5", "\x1b[15;2~"},
                                         KeyCase{"F1LinuxConsole", "\x1b[[A"}, KeyCase{"AltY", "\x1by"},
                                         KeyCase{"UmlautInUtf8", "\xc3\xa4"}, KeyCase{"EuroSignInUtf8", "\xe2\x82\xac"}),
                         [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.label); });

}  // namespace

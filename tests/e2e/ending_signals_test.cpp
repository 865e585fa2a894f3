// Every signal that ends a process by default ends the program the same way, in the
// middle of a copy that replaces a file under a hidden temporary name (as on sshfs): the
// terminal in the mode it was found in, no temporary file left, the old file as it
// was, one line on standard error and the signal's status. A fault (SIGSEGV and the
// like) goes on to the handler there was before, after the terminal is back: the
// default one, which ends the program by the signal, or the sanitizer's, which reports.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/child_env.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/stalled.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"
#include "tests/e2e/terminal_output.h"

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::KeptFiles;
using e2e::Term;

namespace {

// 32 blocks a little over 150 ms each: still copying when the test has seen the first
// count and sends its signal.
constexpr size_t kSlowSource = 32 * 32000;

// The sanitizer's own handlers for these faults are left out, so the handler there was
// before is the default one; no core file is written (ulimit -c 0).
const char kNoSanitizerHandlers[] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
const std::vector<std::string> kNoCore = {"sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\""};

// A download of 32 slow blocks onto an existing C:\DST.BIN, written under a hidden name
// (the file system "cannot" make an unnamed file), up to the first count shown. Returns
// the name of the hidden file, which exists then.
testing::AssertionResult copy_under_a_hidden_name(Term& t, Drives& d, KeptFiles& kept, e2e::Options options,
                                                  std::map<std::string, std::string> faults = {}) {
  faults[faults::kReadDelay] = "150";
  faults[faults::kTmpfile] = "95";
  e2e::Overwriting run{.source = e2e::binary_content(kSlowSource), .old = e2e::binary_content(5000, 3),
                       .options = e2e::with_faults(options, faults), .kept = &kept};
  if (auto r = e2e::run_to_question(t, d, run); !r) return r;
  t.send("y");
  if (!t.wait_for_text("Bytes transferred = ")) return testing::AssertionFailure() << "no count\n" << t.dump();
  if (e2e::unexpected_entries(d.c, {"DST.BIN"}).empty())
    return testing::AssertionFailure() << "no temporary file beside DST.BIN while copying";
  return testing::AssertionSuccess();
}

struct SignalCase {
  const char* label;
  int sig;
  bool fault;
  const char* line;  // on standard error
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class EverySignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EverySignal, EndsWithTheTerminalBackAndNoTemporaryFile) {
  const SignalCase& c = GetParam();
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  KeptFiles kept;
  e2e::Options opt{.env = {{"ASAN_OPTIONS", kNoSanitizerHandlers}}, .stderr_file = t.dir() / "stderr",
                   .wrapper = kNoCore};
  ASSERT_TRUE(copy_under_a_hidden_name(t, d, kept, opt));

  t.send_signal(c.sig);
  e2e::ExitStatus st = t.wait_exit();
  if (c.fault) {
    EXPECT_TRUE(st.signalled && st.signal == c.sig) << "the default action did not end it: " << st;
  } else {
    EXPECT_TRUE(st.exited && st.code == 128 + c.sig) << st;
  }
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  e2e::OutputScan scan = e2e::scan_output(t.raw());
  EXPECT_EQ(e2e::last_colours(scan), "0") << "colours left set for the shell";
  EXPECT_TRUE(e2e::cursor_shown_at_end(scan));
  EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "") << "the temporary file stayed";
  EXPECT_EQ(kept.changes(), "");
  EXPECT_EQ(e2e::read_file(t.dir() / "stderr").value_or("(none)"), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EverySignal,
    testing::Values(SignalCase{"SIGHUP", SIGHUP, false, "bravel: interrupted by SIGHUP\n"},
                    SignalCase{"SIGINT", SIGINT, false, "bravel: interrupted by SIGINT\n"},
                    SignalCase{"SIGQUIT", SIGQUIT, false, "bravel: interrupted by SIGQUIT\n"},
                    SignalCase{"SIGILL", SIGILL, true, "bravel: ended by SIGILL\n"},
                    SignalCase{"SIGTRAP", SIGTRAP, true, "bravel: ended by SIGTRAP\n"},
                    SignalCase{"SIGABRT", SIGABRT, true, "bravel: ended by SIGABRT\n"},
                    SignalCase{"SIGBUS", SIGBUS, true, "bravel: ended by SIGBUS\n"},
                    SignalCase{"SIGFPE", SIGFPE, true, "bravel: ended by SIGFPE\n"},
                    SignalCase{"SIGUSR1", SIGUSR1, false, "bravel: interrupted by SIGUSR1\n"},
                    SignalCase{"SIGSEGV", SIGSEGV, true, "bravel: ended by SIGSEGV\n"},
                    SignalCase{"SIGUSR2", SIGUSR2, false, "bravel: interrupted by SIGUSR2\n"},
                    SignalCase{"SIGALRM", SIGALRM, false, "bravel: interrupted by SIGALRM\n"},
                    SignalCase{"SIGTERM", SIGTERM, false, "bravel: interrupted by SIGTERM\n"},
                    SignalCase{"SIGSTKFLT", SIGSTKFLT, false, "bravel: interrupted by SIGSTKFLT\n"},
                    SignalCase{"SIGXCPU", SIGXCPU, false, "bravel: interrupted by SIGXCPU\n"},
                    SignalCase{"SIGVTALRM", SIGVTALRM, false, "bravel: interrupted by SIGVTALRM\n"},
                    SignalCase{"SIGPROF", SIGPROF, false, "bravel: interrupted by SIGPROF\n"},
                    SignalCase{"SIGIO", SIGIO, false, "bravel: interrupted by SIGIO\n"},
                    SignalCase{"SIGPWR", SIGPWR, false, "bravel: interrupted by SIGPWR\n"},
                    SignalCase{"SIGSYS", SIGSYS, true, "bravel: ended by SIGSYS\n"},
                    // glibc keeps 32 and 33 for itself: SIGRTMIN is 34, SIGRTMAX 64.
                    SignalCase{"SIGRTMIN", 34, false, "bravel: interrupted by SIGRTMIN\n"},
                    SignalCase{"SIGRTMIN_7", 41, false, "bravel: interrupted by SIGRTMIN+7\n"},
                    SignalCase{"SIGRTMAX", 64, false, "bravel: interrupted by SIGRTMIN+30\n"}),
    [](const testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.label); });

// A signal ignored when the program started stays ignored: whoever started it chose so.
TEST(IgnoredAtStart, StaysIgnoredAndTheCopyFinishes) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  KeptFiles kept;
  e2e::Options opt{.wrapper = {"sh", "-c", "trap '' USR1 ALRM; exec \"$0\" \"$@\""}};
  ASSERT_TRUE(copy_under_a_hidden_name(t, d, kept, opt));
  t.send_signal(SIGUSR1);
  t.send_signal(SIGALRM);
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(30));
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", e2e::binary_content(kSlowSource)), "");
}

// A fault the processor raises in the program itself (a store through a null pointer in
// the middle of a read): the terminal and the files as for any ending signal, then the
// fault comes again to the handler before. Without the sanitizer's handler that is the
// default action; with it, in a sanitized build, its report of the very address.
TEST(Fault, RaisedByTheProcessorGoesOnToTheHandlerBefore) {
  ASSERT_FAULT_LIBRARY();
  for (bool sanitizer_handler : {false, true}) {
    SCOPED_TRACE(sanitizer_handler ? "the sanitizer's handler, if any" : "the default action");
    Term t;
    Drives d(t);
    KeptFiles kept;
    e2e::Options opt{.wrapper = kNoCore};
    if (!sanitizer_handler) opt.env["ASAN_OPTIONS"] = kNoSanitizerHandlers;
    // The third read of the source is the one that faults.
    ASSERT_TRUE(copy_under_a_hidden_name(t, d, kept, opt, {{faults::kCrashRead, "3"}}));
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "") << "the temporary file stayed";
    EXPECT_EQ(kept.changes(), "");
    const std::string report = t.sanitizer_report();
#ifdef BRAVEL_SANITIZED
    if (sanitizer_handler) {
      EXPECT_NE(report.find("SEGV on unknown address 0x000000000000"), std::string::npos) << report;
      e2e::remove_sanitizer_reports(t.dir());
      continue;
    }
#endif
    EXPECT_TRUE(st.signalled && st.signal == SIGSEGV) << st;
    EXPECT_EQ(report, "");
  }
}

// A signal that comes while the terminal is being given back at the end of a run does
// not skip the restore: here SIGTERM comes just as the mode is about to be put back.
TEST(GivingBack, ASignalInTheMiddleOfItDoesNotSkipTheRestore) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  const fs::path log = t.dir() / "calls";
  e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(1000));
  // The first tcsetattr sets raw mode; the second gives the mode back.
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"},
          d.options(e2e::with_faults({}, {{faults::kStallTcsetattr, "2"}, {faults::kLog, log.string()}})));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
  ASSERT_TRUE(t.wait_for([&] { return e2e::read_file(log).value_or("").find("stall 2\n") != std::string::npos; },
                         std::chrono::seconds(20)))
      << t.dump();
  t.send_signal(SIGTERM);
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 143) << st;
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

// A stop or a continue that comes just after the mode has been put back, at the end of a
// run or in the handler of an ending signal, cannot put raw mode back before the program
// notes that the terminal is given back: both wait until then. (A stop that waits comes
// once the terminal is the shell's again; the test continues it, as fg would.)
TEST(GivingBack, AStopOrContinueJustAfterTheRestoreLeavesTheShellsMode) {
  ASSERT_FAULT_LIBRARY();
  struct Case {
    const char* label;
    bool in_handler;  // SIGTERM at the prompt; else the end of a finished copy
    int sig;
  };
  for (const Case& c : {Case{"end of the run, SIGCONT", false, SIGCONT}, Case{"end of the run, SIGTSTP", false, SIGTSTP},
                        Case{"SIGTERM's handler, SIGCONT", true, SIGCONT},
                        Case{"SIGTERM's handler, SIGTSTP", true, SIGTSTP}}) {
    SCOPED_TRACE(c.label);
    Term t;
    Drives d(t);
    const fs::path log = t.dir() / "calls";
    e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(1000));
    // The first tcsetattr sets raw mode; the second gives the mode back, then waits.
    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"},
            d.options(e2e::with_faults({}, {{faults::kStallTcsetattr, "2:after"}, {faults::kLog, log.string()}})));
    if (c.in_handler) {
      ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt) && e2e::wait_until_waiting(t)) << t.dump();
      t.send_signal(SIGTERM);
    } else {
      ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
    }
    ASSERT_TRUE(t.wait_for([&] { return e2e::read_file(log).value_or("").find("stall 2\n") != std::string::npos; }))
        << t.dump();
    t.send_signal(c.sig);
    ASSERT_TRUE(t.wait_for([&] {
      const char state = e2e::process_state(t.pid());
      return state == 'T' || state == 'Z';
    })) << t.dump();
    if (e2e::process_state(t.pid()) == 'T') t.send_signal(SIGCONT);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), c.in_handler ? 143 : 0) << st << t.dump();
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  }
}

}  // namespace

// The program as a shell's job, and a terminal that stops reading. Ctrl-Z gives the
// shell its terminal back in its own mode, and never waits for the terminal to do so;
// continued with bg the job draws nothing, leaves the mode alone, finishes the copy and
// ends; brought back with fg it repaints and goes on. A terminal that takes no output
// never holds the copy up, and the screen it gets once it reads again is complete.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/screen_picture.h"
#include "tests/e2e/stalled.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::Term;

namespace {

// A shell with job control (bash -m, which takes the terminal from its standard error,
// so the tests leave that on the terminal) runs the program as a job of its own; `then` is
// what it does once the job has stopped. The shell records the terminal's mode
// (stty -g) before the job, once it has stopped and at the end, and prints STOPPED-$?
// and END-$? for the test to see.
std::vector<std::string> job_shell(const Term& t, const std::string& then) {
  const std::string d = t.dir().string();
  return {"bash", "-c",
          "set -m; stty -g > '" + d + "/before'; \"$0\" \"$@\"; echo \"STOPPED-$?\"; stty -g > '" + d +
              "/stopped'; " + then + "; echo \"END-$?\"; stty -g > '" + d + "/after'"};
}

std::string mode_file(const Term& t, const char* name) { return e2e::read_file(t.dir() / name).value_or("(none)"); }

// The job's own process: the shell's child.
pid_t job_pid(const Term& t) {
  std::istringstream children(
      e2e::read_file("/proc/" + std::to_string(t.pid()) + "/task/" + std::to_string(t.pid()) + "/children")
          .value_or(""));
  pid_t pid = -1;
  children >> pid;
  return pid;
}

// A download of 32 blocks a little over 150 ms each onto a new C:\DST.BIN, started by
// the job shell and followed up to its first count.
struct SlowDownload {
  Term& t;
  Drives d{t};
  std::string source = e2e::binary_content(32 * 32000, 5);

  SlowDownload(Term& term, const std::string& then, std::map<std::string, std::string> faults = {})
      : t(term) {
    faults[faults::kReadDelay] = "150";
    e2e::Overwriting run{.source = source, .old = std::nullopt,
                         .options = e2e::with_faults({.wrapper = job_shell(t, then), .stderr_on_terminal = true}, faults)};
    EXPECT_TRUE(e2e::start_download(t, d, run));
    t.send("C:\\DST.BIN\r");
    EXPECT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
  }
};

// `bravel -b d F:\SRC.BIN` (source written there) as the job of job_shell(t, then), each
// read of a file taking read_delay_ms (0: without the fault library), up to its question.
testing::AssertionResult start_line_mode_job(Term& t, const Drives& d, const std::string& source,
                                             const std::string& then, int read_delay_ms) {
  e2e::write_file(d.f / "SRC.BIN", source);
  e2e::Options opt = d.options({.wrapper = job_shell(t, then), .stderr_on_terminal = true});
  if (read_delay_ms > 0) opt = e2e::with_faults(opt, {{faults::kReadDelay, std::to_string(read_delay_ms)}});
  t.start({BRAVEL_EXE, "-b", "d", "F:\\SRC.BIN"}, opt);
  if (!t.wait_for_text("filename.ext: ") || !e2e::wait_until_waiting(t))
    return testing::AssertionFailure() << "no question\n" << t.dump();
  return testing::AssertionSuccess();
}

// Answers C:\DST.BIN, lets the copy show its first count with a time left, then Ctrl-Z.
testing::AssertionResult stop_at_first_count(Term& t) {
  t.send("C:\\DST.BIN\r");
  if (!t.wait_for_text(" left")) return testing::AssertionFailure() << "no count\n" << t.dump();
  t.send("\x1a");
  if (!t.wait_for_text("STOPPED-148")) return testing::AssertionFailure() << "no stop\n" << t.dump();
  return testing::AssertionSuccess();
}

// Ctrl-Z in the middle of the copy, then bg: the job finishes the copy and ends by
// itself, and from the stop on it sends nothing to the terminal and sets no mode.
TEST(Job, CtrlZThenBgFinishesTheCopyWithoutDrawing) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  SlowDownload run(t, "bg >/dev/null; wait %1");
  t.send("\x1a");
  ASSERT_TRUE(t.wait_for_text("STOPPED-148")) << t.dump();
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(40));
  ASSERT_FALSE(st.timed_out) << "the job never ended: stopped at its end?\n" << t.dump();
  EXPECT_TRUE(t.contains("END-0")) << t.dump();
  const std::string raw = t.raw();
  const std::string after_stop = raw.substr(raw.find("STOPPED-148"));
  EXPECT_EQ(after_stop.find('\x1b'), std::string::npos) << "drawn in the background:\n" << t.dump();
  EXPECT_EQ(after_stop.find("Program Information"), std::string::npos);
  EXPECT_EQ(mode_file(t, "stopped"), mode_file(t, "before")) << "Ctrl-Z left the program's mode on the terminal";
  EXPECT_EQ(mode_file(t, "after"), mode_file(t, "before")) << "the mode was changed from the background";
  EXPECT_EQ(e2e::content_problem(run.d.c / "DST.BIN", run.source), "");
}

// The same job failing in the background (the flush at the end of the copy fails): it
// draws nothing, yet the line that says why comes on standard error, the terminal, as
// any background job's would, not kept for below a screen that is no longer its own.
TEST(Job, CtrlZThenBgStillSaysWhyTheCopyFailed) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  SlowDownload run(t, "bg >/dev/null; wait %1", {{faults::kFdatasync, "5"}});
  t.send("\x1a");
  ASSERT_TRUE(t.wait_for_text("STOPPED-148")) << t.dump();
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(40));
  ASSERT_FALSE(st.timed_out) << t.dump();
  EXPECT_TRUE(t.contains("END-2")) << t.dump();
  const std::string raw = t.raw();
  const std::string after_stop = raw.substr(raw.find("STOPPED-148"));
  EXPECT_EQ(after_stop.find('\x1b'), std::string::npos) << "drawn in the background:\n" << t.dump();
  EXPECT_NE(after_stop.find("bravel: C:\\DST.BIN: cannot write the destination file: Input/output error"),
            std::string::npos)
      << t.dump();
  EXPECT_FALSE(fs::exists(run.d.c / "DST.BIN"));
}

// In line mode the progress line stands for the screen: continued with bg the job
// rewrites nothing over the shell's prompt and what is typed there, yet ends with the
// line that says what was copied; brought back with fg it shows its progress again.
TEST(Job, InLineModeTheProgressLineWaitsForTheForeground) {
  ASSERT_FAULT_LIBRARY();
  struct Case {
    const char* then;
    bool progress_after_stop;
  } cases[] = {
      {"bg >/dev/null; wait %1", false},
      {"echo SHELL; fg >/dev/null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(32 * 32000, 9);
    ASSERT_TRUE(start_line_mode_job(t, d, source, c.then, 150));
    ASSERT_TRUE(stop_at_first_count(t));
    e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(40));
    ASSERT_FALSE(st.timed_out) << t.dump();
    EXPECT_TRUE(t.contains("END-0")) << t.dump();
    const std::string raw = t.raw();
    const std::string after_stop = raw.substr(raw.find("STOPPED-148"));
    EXPECT_EQ(after_stop.find(" of 1,024,000 bytes") != std::string::npos, c.progress_after_stop) << t.dump();
    EXPECT_NE(after_stop.find("bravel: F:\\SRC.BIN: copied to C:\\DST.BIN (1024000 bytes)"), std::string::npos)
        << t.dump();
    EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", source), "");
  }
}

// In line mode the time a job stands stopped is no time of its copy: stopped for 8 s and
// brought back with fg, it says the copy took at most the run's time less the stop, not
// the two together (and its rate and time left are of the copy alone). The run is timed
// from outside, so that however slow the machine the bound holds.
TEST(Job, InLineModeTheTimeStoppedIsNotCopyTime) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(48 * 32000, 11);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_line_mode_job(t, d, source, "sleep 8; fg >/dev/null", 100));
  ASSERT_TRUE(stop_at_first_count(t));
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(90));
  const auto run = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  ASSERT_FALSE(st.timed_out) << t.dump();
  EXPECT_TRUE(t.contains("END-0")) << t.dump();
  const auto done = t.find("1,536,000 of 1,536,000 bytes  100%");
  ASSERT_TRUE(done.has_value()) << t.dump();
  const std::string line = t.text(done->y);
  int h = -1, m = -1, sec = -1;
  ASSERT_EQ(std::sscanf(line.c_str() + line.rfind(" in "), " in %d:%d:%d", &h, &m, &sec), 3) << line;
  // Rounded to the second: half a second over the copy's own time at most.
  EXPECT_LE(h * 3600 + m * 60 + sec, run.count() + 1 - 8) << line << " in a run of " << run.count() << " s";
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", source), "");
}

// In line mode, Ctrl-Z at the prompt with half a path typed (which the terminal throws
// away with the stop) and fg: the question comes again below the shell's lines, as the
// screen is repainted, and the path typed after it finishes the run.
TEST(Job, InLineModeFgAsksTheQuestionAgain) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(5000, 10);
  ASSERT_TRUE(start_line_mode_job(t, d, source, "echo SHELL; fg >/dev/null", 0));
  t.send("C:\\DS");
  ASSERT_TRUE(t.wait_for_text("C:\\DS")) << t.dump();
  t.send("\x1a");
  const auto asked_again = [&] {
    const std::string raw = t.raw();
    const auto shell = raw.find("SHELL\r\n");
    return shell != std::string::npos &&
           raw.find("Just hit <ENTER> to default to: < C:\\TEMP\\SRC.BIN >\r\n"
                    "Your destination drive:\\path\\filename.ext: ",
                    shell) != std::string::npos;
  };
  ASSERT_TRUE(t.wait_for(asked_again)) << "not asked again\n" << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  t.send("C:\\DST.BIN\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_TRUE(t.contains("END-0")) << t.dump();
  EXPECT_TRUE(t.contains("bravel: F:\\SRC.BIN: copied to C:\\DST.BIN (5000 bytes)")) << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", source), "");
}

// Ctrl-Z at the prompt, half a path typed; the shell clears the screen and brings the
// job back with fg: it takes its mode again, repaints (the half path included), and the
// rest of the path finishes the run.
TEST(Job, CtrlZThenFgRepaintsAndGoesOn) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(5000, 6);
  ASSERT_TRUE(e2e::start_download(
      t, d,
      {.source = source, .old = std::nullopt,
       .options = {.wrapper = job_shell(t, "printf '\\033[H\\033[2JSHELL\\n'; fg >/dev/null"), .stderr_on_terminal = true}}));
  t.send("C:\\DS");
  ASSERT_TRUE(t.wait_for_text("C:\\DS") && e2e::wait_until_waiting(t)) << t.dump();
  t.send("\x1a");
  ASSERT_TRUE(t.wait_for_text("STOPPED-148")) << t.dump();
  ASSERT_TRUE(t.wait_for([&] { return !t.contains("SHELL") && t.contains("C:\\DS"); })) << "no repaint\n" << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_TRUE(t.contains(e2e::kDownloadPrompt)) << t.dump();
  t.send("T.BIN\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_TRUE(t.contains("END-0")) << t.dump();
  EXPECT_EQ(mode_file(t, "stopped"), mode_file(t, "before")) << "Ctrl-Z left the program's mode on the terminal";
  EXPECT_EQ(mode_file(t, "after"), mode_file(t, "before"));
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", source), "");
}

// A stop (SIGTSTP, as Ctrl-Z sends it) while the terminal takes no output: the handler
// does not wait for the terminal, so the job stops at once. It is sent with kill: Ctrl-Z
// typed at the terminal would also empty the terminal's output queue.
TEST(Job, StopsAtOnceWhenTheTerminalTakesNoOutput) {
  Term t;
  Drives d(t);
  ASSERT_TRUE(e2e::start_download(t, d, {.old = std::nullopt, .options = {.wrapper = job_shell(t, "read -r _; kill -9 %1"), .stderr_on_terminal = true}}));
  const pid_t job = job_pid(t);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(e2e::fill_terminal(t)) << "the terminal never filled";
  kill(job, SIGTSTP);
  EXPECT_TRUE(e2e::reaches_state(job, 'T', std::chrono::seconds(5))) << "the stop waits for the terminal";
  // The terminal reads again: the shell says so, and ends the job once Enter is pressed.
  ASSERT_TRUE(t.wait_for_text("STOPPED-148")) << t.dump();
  t.send("\r");
  t.wait_exit();
  EXPECT_EQ(mode_file(t, "stopped"), mode_file(t, "before")) << "Ctrl-Z left the program's mode on the terminal";
}

// The terminal stops reading for 5 s in the middle of a copy: the copy goes on all the
// while (the source's position moves), and once the terminal reads again the program
// ends on its complete final screen.
TEST(StalledTerminal, TheCopyGoesOnAndTheFinalScreenIsComplete) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(300 * 32000, 8);
  ASSERT_TRUE(e2e::start_download(
      t, d, {.source = source, .old = std::nullopt, .options = e2e::with_faults({}, {{faults::kReadDelay, "40"}})}));
  t.send("C:\\DST.BIN\r");
  ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
  ASSERT_TRUE(e2e::fill_terminal(t)) << "the terminal never filled";
  const auto from = e2e::file_position(t.pid(), "/f/SRC.BIN");
  ASSERT_TRUE(from.has_value());
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_TRUE(e2e::terminal_full(t.pid()));
  const auto to = e2e::file_position(t.pid(), "/f/SRC.BIN");
  ASSERT_TRUE(to.has_value()) << "the copy ended within 5 s: make the source longer";
  EXPECT_GT(*to, *from + 10 * 32000) << "the copy waited for the terminal";

  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(60));
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  e2e::Picture want;
  want.frame(e2e::kInfoFrame, 0x71);
  want.put(49, 21, " Program Information ", 0x71);
  want.put(40, 22, " BRAVEL v1.04  released 09/07/90", 0x70);
  want.put(40, 23, "       by: BRAVEL developers ", 0x70);
  EXPECT_EQ(e2e::differences(want, t), "") << t.dump() << t.dump_colours();
  EXPECT_EQ(t.cursor(), (e2e::Pos{1, 23}));
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", source), "");
}

}  // namespace

// The console on a real pseudo-terminal: what reaches the screen, raw mode and its
// undoing on every way out, keys, standard output beside the screen, frames under a
// stream of updates, and repainting after a resize. console_child runs on the
// end-to-end tests' terminal (e2e::Term), which reads the screen back through libvterm.
#include <csignal>
#include <string>
#include <string_view>
#include <termios.h>

#include <gtest/gtest.h>

#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

namespace {

using e2e::Pos;
using e2e::Term;

// Starts console_child with a scenario on an 80 x 25 terminal that says it is xterm.
void start(Term& t, const char* scenario, e2e::Options opt = {}) {
  opt.env["TERM"] = "xterm";
  t.start({CONSOLE_CHILD, scenario}, opt);
}

// Characters (not bytes) of UTF-8 text: the cells it takes.
int cells(std::string_view text) {
  int n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Waits until the UTF-8 text stands from column x of row y.
bool wait_text(Term& t, int x, int y, std::string_view text) {
  return !!t.wait_for([&] { return t.text(x, x + cells(text) - 1, y) == text; });
}

TEST(Terminal, DrawsTheScreenAndLeavesItWithColoursResetAndTheModeGivenBack) {
  Term t;
  start(t, "draw");
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  // Cleared in yellow on blue; the window output in white on red; standard output
  // replaced characters only: "XY" keeps the yellow on blue of its cells.
  EXPECT_EQ(t.attr(1, 1), 0x1E);
  EXPECT_EQ(t.attr(80, 25), 0x1E);
  EXPECT_EQ(t.text(10, 20, 5), "Hello ╔═╗XY");
  for (int x = 10; x <= 18; ++x) EXPECT_EQ(t.attr(x, 5), 0x4F) << x;
  for (int x = 19; x <= 21; ++x) EXPECT_EQ(t.attr(x, 5), 0x1E) << x;
  // The cursor stays where the program left it: window (2,3) is screen (11,7).
  EXPECT_EQ(t.cursor(), (Pos{11, 7}));
  const std::string output = t.raw();
  // Colours reset and cursor shown after the last cell; no alternate screen, no clear at the end.
  const std::size_t reset = output.rfind("\x1b[0m");
  ASSERT_NE(reset, std::string::npos);
  EXPECT_GT(reset, output.rfind("XY"));
  EXPECT_EQ(output.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(output.rfind("\x1b[2J"), output.find("\x1b[2J")) << "cleared once, at the start";
  EXPECT_NE(output.find("\x1b[?25h", reset), std::string::npos);
}

// The end-to-end tests' wait for a program blocked on its input sees the console's wait
// for a key, also through a shell that runs the program as its child.
TEST(Terminal, WaitingForAKeyIsSeenFromOutside) {
  for (bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "under sh" : "alone");
    Term t;
    e2e::Options opt;
    if (wrapped) opt.wrapper = {"sh", "-c", "\"$0\" \"$@\"; exit $?"};
    start(t, "wait", opt);
    ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
    EXPECT_EQ(t.text(1, 7, 1), "waiting") << t.dump();
    EXPECT_TRUE(e2e::waiting_for_input(t.pid()));
    EXPECT_FALSE(e2e::pausing(t.pid()));
    t.send("x");
    EXPECT_EQ(t.wait_exit().shell_status(), 0);
  }
}

TEST(Terminal, ModeIsRawWhileRunning) {
  Term t;
  start(t, "wait");
  ASSERT_TRUE(wait_text(t, 1, 1, "waiting")) << t.dump();
  const termios now = t.mode_now();
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(now.c_lflag & ISIG, 0u) << "Ctrl-C must still interrupt";
  t.send("x");
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

TEST(Terminal, TheHarnessSeesAModeThatWasNotGivenBack) {
  Term t;
  start(t, "abandon");
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
  EXPECT_FALSE(t.mode_restored()) << t.mode_report();
}

TEST(Terminal, EndingSignalsGiveTheTerminalBack) {
  const struct {
    const char* name;
    int sig;  // 0: Ctrl-C typed
  } cases[] = {{"ctrl_c", 0}, {"sigint", SIGINT}, {"sigterm", SIGTERM}, {"sighup", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Term t;
    start(t, "wait");
    ASSERT_TRUE(wait_text(t, 1, 1, "waiting")) << t.dump();
    if (c.sig == 0)
      t.send("\x03");
    else
      t.send_signal(c.sig);
    EXPECT_EQ(t.wait_exit().shell_status(), 128 + (c.sig == 0 ? SIGINT : c.sig));
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    // xterm's cnorm: the cursor's blinking stopped and the cursor shown.
    EXPECT_NE(t.raw().rfind("\x1b[0m\x1b[?12l\x1b[?25h"), std::string::npos);
  }
}

// A drive that removes its temporary file over a connection leaves the ending to its
// loop: the first signal only wakes the loop, which tidies up and ends the run with the
// signal's status and the terminal given back; a second signal ends it at once.
TEST(Terminal, AnEndingLeftToADrivesLoop) {
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "the loop never ends the run" : "the loop ends the run");
    Term t;
    start(t, stuck ? "deferred-stuck" : "deferred");
    ASSERT_TRUE(wait_text(t, 1, 1, "waiting")) << t.dump();
    t.send_signal(SIGTERM);
    ASSERT_TRUE(wait_text(t, 1, 1, "waiting tidying")) << "the first signal ended it at once\n" << t.dump();
    if (stuck) t.send_signal(SIGTERM);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_TRUE(st.exited && st.code == 128 + SIGTERM) << st;
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  }
}

TEST(Terminal, KeysTypedAheadAreKeptAndSequencesGiveZero) {
  Term t;
  start(t, "keys");
  t.send("y");  // before the program has even started: a fast typist
  ASSERT_TRUE(wait_text(t, 6, 1, "[121]")) << t.dump();
  t.send("\x1b[A");
  ASSERT_TRUE(wait_text(t, 11, 1, "[0]")) << t.dump();
  t.send("\r\x7f\x1b");
  ASSERT_TRUE(wait_text(t, 14, 1, "[13][127][27]")) << t.dump();
  t.send("\xC3\xA9q");
  ASSERT_TRUE(wait_text(t, 27, 1, "[130][113]")) << t.dump();
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

TEST(Terminal, LineIsEditedWithEchoOnTheScreen) {
  Term t;
  start(t, "line");
  ASSERT_TRUE(wait_text(t, 1, 1, ">")) << t.dump();
  t.send("abd");
  ASSERT_TRUE(wait_text(t, 3, 1, "abd")) << t.dump();
  t.send("\x7f" "c\x1b[Dtoolong\r");
  ASSERT_TRUE(wait_text(t, 1, 2, "<abctool>")) << t.dump();
  EXPECT_EQ(t.text(1, 10, 1), "> abctool ");
  t.send("x");
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
}

TEST(Terminal, StandardOutputBesideTheScreenGoesToItsFile) {
  Term t;
  start(t, "printf", {.stdout_to = e2e::Stdout::file, .stdout_file = t.dir() / "stdout"});
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
  EXPECT_EQ(e2e::read_file(t.dir() / "stdout"), "to stdout\n");
  EXPECT_EQ(t.text(1, 9, 1), "on screen") << "the screen is drawn on /dev/tty";
}

TEST(Terminal, ClosedPipeOnStandardOutputDoesNotEndTheProgram) {
  Term t;
  start(t, "printf", {.stdout_to = e2e::Stdout::closed_pipe});
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
  EXPECT_EQ(t.text(1, 9, 1), "on screen") << t.dump();
}

TEST(Terminal, StreamOfUpdatesSendsFewFramesAndTheLastBeforeTheWait) {
  Term t;
  start(t, "burst");
  ASSERT_TRUE(wait_text(t, 1, 1, "200000 done")) << t.dump();
  // The last update's attribute, 200000 & 0x7F: black on red, which 16 colours show as
  // white on red (black on red reads too poorly under Tango's colours).
  EXPECT_EQ(t.attr(1, 1), 0x4F) << t.dump_colours();
  // One frame per update would be megabytes.
  EXPECT_LT(t.bytes_sent(), 200'000u);
  t.send("x");
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
}

TEST(Terminal, ResizeRepaintsEverything) {
  Term t;
  start(t, "wait");
  ASSERT_TRUE(wait_text(t, 1, 1, "waiting")) << t.dump();
  // Only a repaint sends the text again: it must come after the resize.
  const std::size_t before = t.raw().size();
  t.resize(30, 100);
  EXPECT_TRUE(t.wait_for([&] { return t.raw().find("waiting", before) != std::string::npos; })) << t.dump();
  EXPECT_TRUE(wait_text(t, 1, 1, "waiting")) << t.dump();
  t.send("x");
  EXPECT_EQ(t.wait_exit().shell_status(), 0);
}

}  // namespace

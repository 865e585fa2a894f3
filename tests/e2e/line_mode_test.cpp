// Line mode, as a screen reader or a script at a terminal meets it: -b / --batch (and a
// terminal that cannot place its cursor) asks in plain lines on standard error, lets the
// terminal edit the answers, shows the copy's progress as text and ends with a line
// saying what was copied where; never an escape sequence.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

using e2e::Drives;
using e2e::Term;
using e2e::read_file;
using e2e::write_file;

namespace {

constexpr char kPrompt[] = "Your destination drive:\\path\\filename.ext: ";

// The pieces of the output between carriage returns and line feeds, in order: what a
// reader is shown, line by line and rewrite by rewrite. "\r\n" (the terminal's line end)
// ends a line; a "\r" alone starts a rewrite of the progress line.
std::vector<std::string> pieces(const std::string& raw) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      out.push_back(cur);
      cur.clear();
      ++i;
    } else if (raw[i] == '\r' || raw[i] == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += raw[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A progress text: "N of N bytes  P%  ..." with digits and commas for the counts.
bool is_progress(const std::string& p) {
  const auto of = p.find(" of "), bytes = p.find(" bytes  "), percent = p.find("%  ");
  if (of == std::string::npos || bytes == std::string::npos || percent == std::string::npos || of == 0) return false;
  const std::string counts = p.substr(0, of) + p.substr(of + 4, bytes - of - 4);
  return counts.find_first_not_of("0123456789,") == std::string::npos && percent > bytes;
}

// The progress texts among the pieces.
std::vector<std::string> progress_lines(const std::string& raw) {
  std::vector<std::string> out;
  for (const std::string& p : pieces(raw))
    if (is_progress(p)) out.push_back(p);
  return out;
}

// The seconds of a final progress line's "in H:MM:SS", or -1.
int seconds_taken(const std::string& line) {
  const auto at = line.rfind(" in ");
  int h = 0, m = 0, s = 0;
  if (at == std::string::npos || std::sscanf(line.c_str() + at, " in %d:%2d:%2d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

int percent_of(const std::string& line) {
  const auto at = line.find("%");
  const auto from = line.rfind(' ', at);
  return std::stoi(line.substr(from + 1, at - from - 1));
}

// A download of 32 blocks, each read taking 150 ms, so that the copy lasts seconds.
e2e::Options slow_copy(const Drives& d, e2e::Options opt) {
  return e2e::with_faults(d.options(std::move(opt)), {{faults::kReadDelay, "150"}});
}

// A download of 32 slow blocks from F:\SRC.BIN onto C:\DST.BIN started on t, the path
// piped, the progress on the terminal; returns the source's bytes.
std::string start_slow_download(Term& t, const Drives& d, std::uint32_t seed) {
  std::string source = e2e::binary_content(32 * 32000, seed);
  write_file(d.f / "SRC.BIN", source);
  t.start({BRAVEL_EXE, "-b", "d", "F:\\SRC.BIN"},
          slow_copy(d, {.stdin_from = e2e::Stdin::pipe, .stdin_bytes = "C:\\DST.BIN\n", .stderr_on_terminal = true}));
  return source;
}

// The counts among the pieces however a narrow terminal cut them: "N of N bytes" and more.
std::vector<std::string> counts_among(const std::string& raw) {
  std::vector<std::string> out;
  for (const std::string& p : pieces(raw))
    if (p.find(" bytes") != std::string::npos && p.rfind("bravel:", 0) != 0) out.push_back(p);
  return out;
}

// At a terminal with --batch: the prompt's texts and the question are lines, typed into
// with the terminal's own editing (canonical mode, echo), the copy shows its progress,
// and one line says what was copied where. No escape sequence at all.
TEST(LineMode, AtATerminalAsksInPlainLinesAndEndsWithOne) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(40000);
  write_file(d.f / "SRC.BIN", source);
  write_file(d.c / "DST.BIN", "old");
  t.start({BRAVEL_EXE, "--batch", "d", "F:\\SRC.BIN"}, d.options({.stderr_on_terminal = true}));
  const termios before = t.mode_before();
  ASSERT_TRUE(t.wait_for_text(kPrompt) && e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_EQ(t.text(1), "Please enter the destination drive:\\path\\filename.ext for downloading.");
  EXPECT_EQ(t.text(2), "Just hit <ENTER> to default to: < C:\\TEMP\\SRC.BIN >");
  EXPECT_EQ(t.text(1, 43, 3), kPrompt) << "the answer is typed after the blank";
  EXPECT_EQ(t.cursor(), (e2e::Pos{44, 3}));
  const termios asking = t.mode_now();
  EXPECT_TRUE(e2e::same_mode(asking, before)) << "the terminal's own mode serves: " << e2e::mode_diff(before, asking);
  EXPECT_NE(asking.c_lflag & ICANON, 0u);

  // The terminal edits the line: a mistake rubbed out with Backspace.
  t.send("C:\\DSX\x7fT.BIN\r");
  ASSERT_TRUE(t.wait_for_text("Overwrite the existing file < C:\\DST.BIN >? ") && e2e::wait_until_waiting(t))
      << t.dump();
  t.send("y\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(read_file(d.c / "DST.BIN"), source);
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();

  EXPECT_EQ(t.text(4), "Overwrite the existing file < C:\\DST.BIN >? y");
  const std::vector<std::string> progress = progress_lines(t.raw());
  ASSERT_FALSE(progress.empty()) << t.dump();
  EXPECT_EQ(progress.back().rfind("40,000 of 40,000 bytes  100%  ", 0), 0u) << progress.back();
  EXPECT_EQ(t.text(6), "bravel: F:\\SRC.BIN: copied to C:\\DST.BIN (40000 bytes)") << t.dump();
  EXPECT_EQ(t.raw().find('\x1b'), std::string::npos) << "an escape sequence in line mode\n" << t.dump();
}

// A question whose answer the terminal does not end with a line end (Ctrl-D, the end of
// input; Ctrl-C, which the terminal shows as ^C) leaves its line as it stands, and what
// comes next starts a line of its own: the progress line does not write over it, nor
// does the line that ends the run follow it on the same line.
TEST(LineMode, WhatFollowsAnUnendedAnswerStartsALineOfItsOwn) {
  struct Case {
    const char* label;
    std::string path;  // typed at the prompt, with Enter; "": the key answers the prompt
    const char* key;   // then typed at the question the program waits in
    int status;
    int asked_row;      // where the question stands
    std::string asked;  // what that row holds at the end
    std::string next;   // the start of the row below it
  } cases[] = {
      {"Ctrl-D at the prompt", "", "\x04", 0, 3, "Your destination drive:\\path\\filename.ext:", "5 of 5 bytes  100%  "},
      {"Ctrl-D at the question", "C:\\DST.BIN", "\x04", 1, 4, "Overwrite the existing file < C:\\DST.BIN >?",
       "bravel: C:\\DST.BIN: not replaced (the answer was not Y)"},
      {"Ctrl-C at the prompt", "", "\x03", 130, 3, "Your destination drive:\\path\\filename.ext: ^C",
       "bravel: interrupted by SIGINT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Term t;
    Drives d(t);
    write_file(d.f / "SRC.BIN", "fresh");
    write_file(d.c / "DST.BIN", "old");
    t.start({BRAVEL_EXE, "-b", "d", "F:\\SRC.BIN"}, d.options({.stderr_on_terminal = true}));
    ASSERT_TRUE(t.wait_for_text(kPrompt) && e2e::wait_until_waiting(t)) << t.dump();
    if (!c.path.empty()) {
      t.send(c.path + "\r");
      ASSERT_TRUE(t.wait_for_text("Overwrite the existing file") && e2e::wait_until_waiting(t)) << t.dump();
    }
    t.send(c.key);
    EXPECT_EQ(t.wait_exit().shell_status(), c.status) << t.dump();
    std::string asked = t.text(c.asked_row);
    asked.erase(asked.find_last_not_of(' ') + 1);
    EXPECT_EQ(asked, c.asked) << t.dump();
    EXPECT_EQ(t.text(c.asked_row + 1).rfind(c.next, 0), 0u) << t.dump();
  }
}

// A name's control bytes in a question's line are escaped, as on every other line of
// standard error: a line feed or carriage return in the remote name neither breaks the
// line of the default path in two nor turns into a blank.
TEST(LineMode, ControlBytesOfANameInAQuestionAreEscaped) {
  struct Case {
    const char* remote;
    const char* shown;
  } cases[] = {
      {"F:\\A\nB.TXT", "< C:\\TEMP\\A\\012B.TXT >"},
      {"F:\\A\rB.TXT", "< C:\\TEMP\\A\\015B.TXT >"},
      {"F:\\\x1b[1mA.TXT", "< C:\\TEMP\\\\033[1MA.TXT >"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Term t;
    Drives d(t);
    t.start({BRAVEL_EXE, "-b", "d", c.remote}, d.options({.stderr_on_terminal = true}));
    ASSERT_TRUE(t.wait_for_text(kPrompt) && e2e::wait_until_waiting(t)) << t.dump();
    EXPECT_EQ(t.text(2), std::string("Just hit <ENTER> to default to: ") + c.shown) << t.dump();
    EXPECT_EQ(t.text(1, 43, 3), kPrompt) << t.dump();
    t.send("C:\\X.TXT\r");
    EXPECT_EQ(t.wait_exit().shell_status(), 2) << "the source is not there";
    EXPECT_EQ(t.raw().find('\x1b'), std::string::npos) << t.dump();
  }
}

// A copy of some seconds: one progress line rewritten in place with a carriage return,
// at most once a second by the program's own clock (the last line says how long it
// took), each rewrite covering what the one before left.
TEST(LineMode, ProgressIsOneLineRewrittenAtMostOnceASecond) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  const std::string source = start_slow_download(t, d, 3);
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(60));
  ASSERT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(read_file(d.c / "DST.BIN"), source);
  const std::string raw = t.raw();
  EXPECT_EQ(raw.find('\x1b'), std::string::npos);
  EXPECT_EQ(raw.find("Please enter"), std::string::npos) << "nothing asked: the answers come from a pipe";

  const std::vector<std::string> progress = progress_lines(raw);
  ASSERT_GE(progress.size(), 2u) << raw;
  // "... 100%  ... in H:MM:SS": whole seconds the copy took.
  const int seconds = seconds_taken(progress.back());
  ASSERT_GE(seconds, 0) << progress.back();
  EXPECT_LE(progress.size() - 1, static_cast<std::size_t>(seconds) + 1) << "more than one rewrite a second";
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].size(), progress[i - 1].size()) << "a shorter line without the blanks that cover the last";
    EXPECT_GE(percent_of(progress[i]), percent_of(progress[i - 1]));
  }
  for (std::size_t i = 0; i + 1 < progress.size(); ++i)
    EXPECT_NE(progress[i].find(" left"), std::string::npos) << "time left: " << progress[i];
  EXPECT_NE(progress.back().find("1,024,000 of 1,024,000 bytes  100%"), std::string::npos);
  const std::vector<std::string> all = pieces(raw);
  EXPECT_EQ(all.back(), "bravel: F:\\SRC.BIN: copied to C:\\DST.BIN (1024000 bytes)");
}

// On a terminal narrower than the progress line (large print, a split pane) the line is
// cut to its width at a figure's end, the time left and the rate going first: a line
// that wrapped would leave its first row behind at each carriage return, one more row
// every second.
TEST(LineMode, TheProgressLineFitsANarrowTerminal) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  const std::string source = start_slow_download(t, d, 7);
  t.resize(25, 40);
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(60));
  ASSERT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(read_file(d.c / "DST.BIN"), source);
  const std::vector<std::string> progress = counts_among(t.raw());
  ASSERT_GE(progress.size(), 2u) << t.raw();
  for (const std::string& p : progress) EXPECT_LE(p.size(), 39u) << "wider than the terminal: " << p;
  EXPECT_EQ(progress.front().find(" left"), std::string::npos) << progress.front();
  std::string last = progress.back();
  last.erase(last.find_last_not_of(' ') + 1);
  EXPECT_EQ(last, "1,024,000 of 1,024,000 bytes  100%");
  // On the screen one row holds the progress, the one above the run's last line.
  const auto told = t.find("bravel: F:\\SRC.BIN: copied"), first = t.find(" of 1,024,000");
  ASSERT_TRUE(told.has_value() && first.has_value()) << t.dump();
  EXPECT_EQ(first->y, told->y - 1) << "a row left behind\n" << t.dump();
  EXPECT_EQ(t.text(1, static_cast<int>(last.size()), told->y - 1), last) << t.dump();
}

// A terminal made narrower during the copy: the next rewrite fits the new width and
// blanks out what the terminal kept of the longer line, on the same row.
TEST(LineMode, AResizeDuringTheCopyFitsTheNextProgressLine) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  const std::string source = start_slow_download(t, d, 8);
  ASSERT_TRUE(t.wait_for_text(" left")) << t.dump();
  const std::size_t wide = t.raw().size();
  const std::string before = t.text(1);
  ASSERT_GT(before.size(), 40u) << before;
  t.resize(25, 40);
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(60));
  ASSERT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(read_file(d.c / "DST.BIN"), source);
  const std::vector<std::string> after = counts_among(t.raw().substr(wide));
  ASSERT_FALSE(after.empty()) << t.raw();
  for (const std::string& p : after) EXPECT_LE(p.size(), 40u) << "wider than the terminal: " << p;
  EXPECT_EQ(t.text(1), "1,024,000 of 1,024,000 bytes  100%") << "the row the copy began on\n" << t.dump();
  EXPECT_EQ(t.text(2), "bravel: F:\\SRC.BIN: copied to C:\\DST.BIN") << t.dump();
}

// An ending signal while the progress line stands: the line stays as it was, and the
// signal's own line comes on a line of its own below it.
TEST(LineMode, ASignalMidCopyIsToldBelowTheProgressLine) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  write_file(d.f / "SRC.BIN", e2e::binary_content(32 * 32000, 5));
  t.start({BRAVEL_EXE, "-b", "d", "F:\\SRC.BIN"},
          slow_copy(d, {.stdin_from = e2e::Stdin::pipe, .stdin_bytes = "C:\\DST.BIN\n", .stderr_on_terminal = true}));
  ASSERT_TRUE(t.wait_for_text(" left")) << t.dump();
  t.send_signal(SIGTERM);
  EXPECT_EQ(t.wait_exit().shell_status(), 143);
  const auto told = t.find("bravel: interrupted by SIGTERM");
  ASSERT_TRUE(told.has_value()) << t.dump();
  EXPECT_EQ(told->x, 1) << t.dump();
  EXPECT_TRUE(is_progress(t.text(told->y - 1))) << t.dump();
  EXPECT_FALSE(read_file(d.c / "DST.BIN").has_value()) << "a half-made file left";
}

// A terminal that stops taking output while the copy runs (Ctrl-S, a stalled ssh): the
// copy goes on to its end all the same, and once the terminal reads again it gets the
// rest, ending on the finished count and the line that says what was copied.
TEST(LineMode, ATerminalThatStopsReadingNeverHoldsTheCopyUp) {
  ASSERT_FAULT_LIBRARY();
  struct Case {
    const char* option;
    std::size_t lines;  // progress texts shown, 0: as many as the copy's seconds allow
  } cases[] = {{"-b", 0}, {"-bb", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(32 * 32000, 6);
    write_file(d.f / "SRC.BIN", source);
    t.start({BRAVEL_EXE, c.option, "d", "F:\\SRC.BIN"},
            slow_copy(d, {.stdin_from = e2e::Stdin::pipe, .stdin_bytes = "C:\\DST.BIN\n", .stderr_on_terminal = true}));
    ASSERT_TRUE(t.wait_for_text(" left")) << t.dump();
    t.send("\x13");  // Ctrl-S: the terminal's output stops
    // The copy takes its name only once it is whole, which nothing here waits for.
    EXPECT_TRUE(t.wait_for([&] { return std::filesystem::exists(d.c / "DST.BIN"); }))
        << "the copy waited for the terminal\n" << t.dump();
    t.send("\x11");  // Ctrl-Q: it goes on
    e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(60));
    ASSERT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(read_file(d.c / "DST.BIN"), source);
    const std::string raw = t.raw();
    EXPECT_EQ(raw.find('\x1b'), std::string::npos);
    const std::vector<std::string> progress = progress_lines(raw);
    ASSERT_FALSE(progress.empty()) << raw;
    if (c.lines != 0) {
      EXPECT_EQ(progress.size(), c.lines) << raw;
    }
    EXPECT_EQ(progress.back().rfind("1,024,000 of 1,024,000 bytes  100%  ", 0), 0u) << raw;
    EXPECT_EQ(pieces(raw).back(), "bravel: F:\\SRC.BIN: copied to C:\\DST.BIN (1024000 bytes)") << raw;
  }
}

// A terminal that cannot place its cursor (TERM=dumb) gets line mode without asking, and
// like --batch given twice a plain new line every 10 % instead of one line rewritten.
TEST(LineMode, DumbTerminalAndBatchTwiceGetALineEveryTenPercent) {
  ASSERT_FAULT_LIBRARY();
  struct Case {
    const char* label;
    std::vector<std::string> options;
    const char* term;
  } cases[] = {{"TERM=dumb", {}, "dumb"}, {"-b -b", {"-b", "-b"}, "xterm-256color"}, {"-bb", {"-bb"}, "xterm-256color"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(32 * 32000, 4);
    write_file(d.f / "SRC.BIN", source);
    e2e::Options opt = slow_copy(d, {.stderr_on_terminal = true});
    opt.env["TERM"] = c.term;
    std::vector<std::string> argv{BRAVEL_EXE};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"d", "F:\\SRC.BIN"});
    t.start(argv, opt);
    ASSERT_TRUE(t.wait_for_text(kPrompt) && e2e::wait_until_waiting(t)) << t.dump();
    t.send("C:\\DST.BIN\r");
    e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(60));
    ASSERT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(read_file(d.c / "DST.BIN"), source);
    const std::string raw = t.raw();
    EXPECT_EQ(raw.find('\x1b'), std::string::npos);
    // Every carriage return is the terminal's, before its line feed.
    for (std::size_t at = raw.find('\r'); at != std::string::npos; at = raw.find('\r', at + 1))
      ASSERT_EQ(raw.substr(at, 2), "\r\n") << "a line rewritten at offset " << at;
    const std::vector<std::string> progress = progress_lines(raw);
    ASSERT_EQ(progress.size(), 10u) << raw;
    for (std::size_t i = 0; i < progress.size(); ++i)
      EXPECT_GE(percent_of(progress[i]), 10 * static_cast<int>(i + 1)) << progress[i];
    EXPECT_EQ(percent_of(progress.back()), 100);
    EXPECT_EQ(pieces(raw).back(), "bravel: F:\\SRC.BIN: copied to C:\\DST.BIN (1024000 bytes)");
  }
}

// The answers typed at the terminal are lines the terminal holds: what the program does
// not take of a line (a path past 79 bytes, the rest of an answer) is read and dropped,
// not left for the shell to run as a command once the program has ended.
TEST(LineMode, WhatIsLeftOfATypedLineNeverReachesTheShell) {
  struct Case {
    const char* label;
    bool existing;
    std::string typed;
    int status;
  } cases[] = {
      {"a path of 100 bytes", false, "C:\\" + std::string(97, 'A') + "\r", 2},
      {"an answer of three letters", true, "C:\\DST.BIN\ryes\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Term t;
    Drives d(t);
    write_file(d.f / "SRC.BIN", "new");
    if (c.existing) write_file(d.c / "DST.BIN", "old");
    e2e::Options opt = d.options({.stderr_on_terminal = true});
    opt.wrapper = {"sh", "-c", "\"$0\" \"$@\"; echo \"STATUS=$?\"; read -r rest; echo \"REST<$rest>\""};
    t.start({BRAVEL_EXE, "-b", "d", "F:\\SRC.BIN"}, opt);
    ASSERT_TRUE(t.wait_for_text(kPrompt) && e2e::wait_until_waiting(t)) << t.dump();
    t.send(c.typed);
    ASSERT_TRUE(t.wait_for_text("STATUS=" + std::to_string(c.status))) << t.dump();
    t.send("next\r");
    EXPECT_TRUE(t.wait_for_text("REST<next>")) << t.dump();
    EXPECT_EQ(t.wait_exit().shell_status(), 0);
  }
}

}  // namespace

// The end-to-end harness checked against small shell scripts whose output is known,
// so a fault in the harness is not mistaken for a fault in the program.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "tests/e2e/headless.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::kDefaultColour;
using e2e::kOtherColour;
using e2e::Options;
using e2e::Pos;
using e2e::Term;

namespace {

// sh -c SCRIPT with the further words as $1, $2, ...
std::vector<std::string> sh(const std::string& script, std::vector<std::string> args = {}) {
  // The word after the script becomes $0 in the shell, so the fixed "sh" takes that place and the
  // first entry of args arrives as $1.
  std::vector<std::string> v{"/bin/sh", "-c", script, "sh"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

// Prints its argument exactly: the test's escape sequences reach the terminal untouched.
std::vector<std::string> emit(const std::string& bytes) { return sh("printf '%s' \"$1\"", {bytes}); }

// A process that has ended (or is only a zombie waiting for its parent).
bool gone(pid_t pid) {
  // The kernel removes /proc/PID once the process has been reaped, so a file that cannot be opened
  // means the process is gone. The line is read as three words split at blanks, as in "4711
  // (sleep) S", which holds for command names without a blank, such as sh and sleep.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string pid_field, comm, state;
  stat >> pid_field >> comm >> state;
  return state == "Z";
}

// Polls /proc because the processes asked about can be helpers started by the shell, not children
// of the test, and waitpid works only for children. The state is looked at before the clock, so
// even a zero limit gets one check.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!gone(pid)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

// Prints one letter per case, each at its own cell and in its own colours, in a single run of the
// child, then reads the cells back. The foreground, background and combined attribute are compared
// separately, so a failure tells which half went wrong.
TEST(HarnessScreen, SgrColoursReadBackAsCgaAttributes) {
  struct Case {
    const char* sgr;
    int fg, bg, attr;
  };
  // ANSI counts red as 1 and blue as 4, CGA the other way round, so SGR 31 must read back as 4 and
  // 34 as 1. The 90s add 8 for the bright half. The attribute is foreground plus background times
  // 16: "91;47" gives 12 and 7, hence 0x7C. When either colour is the default or no CGA colour,
  // the attribute is that special value too.
  const Case cases[] = {
      {"30;47", 0, 7, 0x70},  {"31;47", 4, 7, 0x74},  {"32;47", 2, 7, 0x72},
      {"33;47", 6, 7, 0x76},  {"34;47", 1, 7, 0x71},  {"35;47", 5, 7, 0x75},
      {"36;40", 3, 0, 0x03},  {"37;40", 7, 0, 0x07},  {"90;47", 8, 7, 0x78},
      {"91;47", 12, 7, 0x7C}, {"92;47", 10, 7, 0x7A}, {"93;47", 14, 7, 0x7E},
      {"94;47", 9, 7, 0x79},  {"95;47", 13, 7, 0x7D}, {"96;47", 11, 7, 0x7B},
      {"97;47", 15, 7, 0x7F}, {"97;40", 15, 0, 0x0F}, {"37;41", 7, 4, 0x47},
      {"37;42", 7, 2, 0x27},  {"30;43", 0, 6, 0x60},  {"37;44", 7, 1, 0x17},
      {"37;45", 7, 5, 0x57},  {"30;46", 0, 3, 0x30},
      // A bright background is bit 7, which the program never sets: a test sees it.
      {"97;107", 15, 15, 0xFF}, {"30;100", 0, 8, 0x80},
      {"0", kDefaultColour, kDefaultColour, kDefaultColour},
      {"0;44", kDefaultColour, 1, kDefaultColour},
      {"0;31", 4, kDefaultColour, kDefaultColour},
      {"38;5;100;47", kOtherColour, 7, kOtherColour},
      {"38;2;120;40;200;47", kOtherColour, 7, kOtherColour},
      // Bold does not brighten, and reverse video does not swap the colours.
      {"1;34;47", 1, 7, 0x71},   {"7;34;47", 1, 7, 0x71},
  };
  // Case n is the letter 'A' + n at cell at(n).
  auto at = [](int n) { return Pos{1 + 2 * (n % 20), 2 + n / 20}; };
  // All cases go out as one string. The letters run upwards from 'A', so the table can hold 62
  // entries before they leave printable ASCII at '~'. Entry 27 is a backslash, which reaches the
  // terminal only because emit() prints with %s.
  std::string out;
  int n = 0;
  for (const Case& c : cases) {
    Pos p = at(n);
    // The escape sequence takes the row before the column, while Pos holds x before y: entry 21
    // sits at Pos{3, 3}, entry 1 at Pos{3, 2}, sent as "2;3H". The leading 0 resets what the
    // previous case set; without it the cases that expect a default colour would inherit one, and
    // bold would spread to the next letter.
    out += "\033[" + std::to_string(p.y) + ";" + std::to_string(p.x) + "H\033[0;" + c.sgr + "m" +
           static_cast<char>('A' + n);
    ++n;
  }
  Term t;
  t.start(emit(out));
  ASSERT_EQ(t.wait_exit().code, 0) << t.dump();
  n = 0;
  for (const Case& c : cases) {
    Pos p = at(n);
    SCOPED_TRACE(std::string("SGR ") + c.sgr + " at " + testing::PrintToString(p));
    EXPECT_EQ(t.ch(p.x, p.y), static_cast<char32_t>('A' + n));
    EXPECT_EQ(t.fg(p.x, p.y), c.fg);
    EXPECT_EQ(t.bg(p.x, p.y), c.bg);
    EXPECT_EQ(t.attr(p.x, p.y), c.attr) << t.dump_colours();
    ++n;
  }
  // These indices rely on the bold and the reverse case being the last two entries, in that order.
  // New cases belong before them.
  const int bold = n - 2, reverse = n - 1;
  EXPECT_TRUE(t.cell(at(bold).x, at(bold).y).bold);
  EXPECT_FALSE(t.cell(at(bold).x, at(bold).y).reverse);
  EXPECT_TRUE(t.cell(at(reverse).x, at(reverse).y).reverse);
  EXPECT_FALSE(t.cell(at(reverse).x, at(reverse).y).bold);
}

// The program may send its colours as ANSI colours (above), as 256-colour indices or as
// 24-bit RGB: each reads back as the CGA colour it stands for, and a colour that is near
// none of them as kOtherColour.
TEST(HarnessScreen, CgaColoursReadBackFrom256ColourAndRgbForms) {
  // The CGA palette, and the 256-colour index nearest to each (cube 16..231 with levels
  // 0, 95, 135, 175, 215, 255; greys 232..255 as 8 + 10k).
  const char* const rgb[16] = {"000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
                               "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF"};
  // Worked for brown, AA5500 or (170,85,0): index 130 is 114 past the cube's start, 114 = 3*36 +
  // 1*6 + 0, and levels 3, 1, 0 are (175,95,0). For light grey, 248 is 8 + 10*16 = 168, next to
  // 170.
  const int nearest[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  // Turns each pair of hex digits into a decimal parameter: "AA5500" as a foreground becomes
  // "38;2;170;85;0".
  auto sgr_rgb = [](bool fg, const std::string& hex) {
    std::string s = fg ? "38;2" : "48;2";
    for (int k = 0; k < 3; ++k) {
      s += ';';  // not ";" + std::to_string(...): GCC 12 warns falsely (-Wrestrict) on that at -O2
      s += std::to_string(std::stoi(hex.substr(2 * k, 2), nullptr, 16));
    }
    return s;
  };
  auto sgr_index = [](bool fg, int index) { return std::string(fg ? "38;5;" : "48;5;") + std::to_string(index); };
  struct Case {
    std::string sgr;
    int fg, bg;
  };
  std::vector<Case> cases;
  // Every colour is tried in both forms, as foreground and as background. The partner is 15 - c,
  // which never equals c, so a harness that mixed up foreground and background would not pass by
  // chance.
  for (int c = 0; c < 16; ++c) {
    cases.push_back({sgr_index(true, nearest[c]) + ";" + sgr_rgb(false, rgb[15 - c]), c, 15 - c});
    cases.push_back({sgr_rgb(true, rgb[c]) + ";" + sgr_index(false, nearest[15 - c]), c, 15 - c});
  }
  // Index 145 is the cube's (175,175,175), close to light grey, and 59 is (95,95,95), close to
  // dark grey. In the last entry index 4 is ANSI blue, CGA 1, and index 9 is bright red, CGA 12,
  // so the low indices go through the same reordering as SGR 30 to 37 and 90 to 97.
  const Case more[] = {
      // Other entries and RGB values near a CGA colour: the cube's greys, the darkest grey.
      {"38;5;145;48;5;59", 7, 8},
      {"38;5;232;48;2;2;0;170", 0, 1},
      {"38;2;1;2;3;48;2;180;5;0", 0, 4},
      // Near none of them.
      {"38;5;21;48;5;255", kOtherColour, kOtherColour},   // (0,0,255) and (238,238,238)
      {"38;5;100;48;5;202", kOtherColour, kOtherColour},  // (135,135,0) and (255,95,0)
      {"38;5;244;48;5;250", kOtherColour, kOtherColour},  // (128,128,128) and (188,188,188)
      {"38;2;128;0;0;48;2;120;40;200", kOtherColour, kOtherColour},
      // Indices 0..15 are the ANSI colours, whatever form they came in.
      {"38;5;4;48;5;9", 1, 12},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));

  auto at = [](size_t n) { return Pos{1 + 2 * static_cast<int>(n % 20), 2 + static_cast<int>(n / 20)}; };
  std::string out;
  for (size_t n = 0; n < cases.size(); ++n) {
    Pos p = at(n);
    out += "\033[" + std::to_string(p.y) + ";" + std::to_string(p.x) + "H\033[0;" + cases[n].sgr + "mX";
  }
  Term t;
  t.start(emit(out));
  ASSERT_EQ(t.wait_exit().code, 0) << t.dump();
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    Pos p = at(n);
    SCOPED_TRACE("SGR " + c.sgr + " at " + testing::PrintToString(p));
    ASSERT_EQ(t.ch(p.x, p.y), U'X') << t.dump();
    EXPECT_EQ(t.fg(p.x, p.y), c.fg);
    EXPECT_EQ(t.bg(p.x, p.y), c.bg);
    // No case here uses a default colour, so a negative value can only be kOtherColour, and one
    // such half makes the whole attribute kOtherColour. The shift binds tighter than the bar: 7 on
    // 8 is 7 | 0x80 = 0x87.
    int attr = c.fg < 0 || c.bg < 0 ? kOtherColour : c.fg | c.bg << 4;
    EXPECT_EQ(t.attr(p.x, p.y), attr) << t.dump_colours();
  }
}

// Draws a small box, a line with inner blanks, a line with wide and accented characters and a
// partly erased word, then parks the cursor. The checks pin down how cells, text and positions are
// reported, which other end-to-end tests build on.
TEST(HarnessScreen, CharactersBlanksTextAndCursor) {
  Term t;
  t.start(emit("\033[3;10H╔═╗\033[4;10H║ ║\033[5;10H╚═╝"
               "\033[7;2Hab  c"
               "\033[9;1Hx😀yé☺\033[9;20Hkeep\033[9;22H\033[K"
               "\033[12;40H"));
  ASSERT_EQ(t.wait_exit().code, 0) << t.dump();
  EXPECT_EQ(t.ch(10, 3), U'╔');
  EXPECT_EQ(t.ch(11, 3), U'═');
  EXPECT_EQ(t.ch(12, 5), U'╝');
  // With a column range, text() keeps the blanks at both ends and shows unwritten cells as blanks.
  // The whole-row form below drops the blanks at the end, so an untouched row is the empty string.
  EXPECT_EQ(t.text(10, 12, 3), "╔═╗");
  EXPECT_EQ(t.text(9, 13, 4), " ║ ║ ");
  EXPECT_EQ(t.text(5), "         ╚═╝");
  // A blank the program wrote is U+0020; a cell nothing wrote, or one it erased, U+0000.
  EXPECT_EQ(t.ch(11, 4), U' ');
  EXPECT_EQ(t.ch(13, 4), U'\0');
  EXPECT_EQ(t.ch(1, 1), U'\0');
  // "keep" starts in column 20; the cursor then goes back to 22 and erases to the end of the line,
  // so "ke" stays and column 22 counts as never written.
  EXPECT_EQ(t.ch(20, 9), U'k');
  EXPECT_EQ(t.ch(22, 9), U'\0');
  EXPECT_EQ(t.text(7), " ab  c");
  // Six columns give five characters, because the emoji is two cells wide: x in 1, the emoji in 2
  // and 3, y in 4, é in 5 and ☺ in 6.
  EXPECT_EQ(t.text(1, 6, 9), "x😀yé☺");
  EXPECT_EQ(t.text(25), "");
  // Positions are counted in screen columns, not bytes. Each box character takes three bytes in
  // UTF-8, so a byte offset would land far to the right of 11.
  EXPECT_EQ(t.find("═╗"), (Pos{11, 3}));
  EXPECT_EQ(t.find("║ ║"), (Pos{10, 4}));
  EXPECT_EQ(t.find("b  c"), (Pos{3, 7}));
  EXPECT_FALSE(t.contains("abc"));
  EXPECT_EQ(t.cursor(), (Pos{40, 12}));
  std::string d = t.dump();
  EXPECT_NE(d.find("  3|         ╔═╗"), std::string::npos) << d;
  EXPECT_NE(d.find("cursor (40,12)"), std::string::npos) << d;
  // A coordinate off the screen must fail the test that asked for it, not quietly read as an empty
  // cell. Columns and rows start at 1, so row 0 is already outside.
  EXPECT_NONFATAL_FAILURE(t.ch(81, 1), "outside the 80x25 screen");
  EXPECT_NONFATAL_FAILURE(t.ch(1, 0), "outside the 80x25 screen");
}

TEST(HarnessScreen, CursorVisibilityScrollingAndAlternateScreen) {
  Term t;
  // A line feed on row 25 pushes the screen up by one, which is the one scrolled row expected
  // below. The switch to the alternate screen then comes with an empty picture, so "last" must not
  // be found there.
  t.start(emit("\033[?25l\033[25;1Hlast\r\nnext\033[?1049h\033[HALT"));
  ASSERT_EQ(t.wait_exit().code, 0) << t.dump();
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_EQ(t.scrolled_rows(), 1);
  EXPECT_TRUE(t.altscreen());
  EXPECT_EQ(t.text(1), "ALT");
  EXPECT_FALSE(t.contains("last")) << t.dump();
}

TEST(HarnessRun, ExitStatusesAndSignals) {
  struct Case {
    std::vector<std::string> argv;
    bool exited;
    int code_or_signal;
    int shell_status;
  };
  // The shell status is the exit code, or 128 plus the signal: SIGTERM is 15 and gives 143, SIGINT
  // is 2 and gives 130. A program that cannot be run counts as an exit with 127, as in a shell.
  const Case cases[] = {
      {sh("exit 0"), true, 0, 0},
      {sh("exit 1"), true, 1, 1},
      {sh("exit 2"), true, 2, 2},
      {sh("kill -TERM $$"), false, SIGTERM, 143},
      {sh("kill -INT $$"), false, SIGINT, 130},
      {{"/nonexistent/bravel-e2e"}, true, 127, 127},
  };
  for (const Case& c : cases) {
    // For a script the trace shows its text, the third word of sh(); the program that does not
    // exist has only one word, which is shown itself.
    SCOPED_TRACE(c.argv.size() > 2 ? c.argv[2] : c.argv[0]);
    Term t;
    t.start(c.argv);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_FALSE(st.timed_out) << st;
    EXPECT_EQ(st.exited, c.exited) << st;
    EXPECT_EQ(st.signalled, !c.exited) << st;
    EXPECT_EQ(c.exited ? st.code : st.signal, c.code_or_signal) << st;
    EXPECT_EQ(st.shell_status(), c.shell_status) << st;
    EXPECT_FALSE(t.running());
  }
  Term t;
  t.start({"/nonexistent/bravel-e2e"});
  t.wait_exit();
  EXPECT_TRUE(t.contains("e2e: cannot run /nonexistent/bravel-e2e")) << t.dump();
}

TEST(HarnessRun, StandardInputFromPipeOrFile) {
  const std::string big(300000, 'x');
  struct Case {
    const char* what;
    e2e::Stdin from;
    std::string bytes;
    std::string script;
    std::string shown;
  };
  // Each script checks the kind of its standard input before or while reading, so a pipe passed
  // off as a file would print something else. The 300000 bytes exceed the 64 KiB a Linux pipe
  // holds by default, so they arrive only if the harness keeps feeding while the child reads.
  const Case cases[] = {
      {"a line through a pipe", e2e::Stdin::pipe, "hello world\nrest\n",
       "! [ -t 0 ] && [ -p /dev/stdin ] && printf 'pipe '; read -r l; printf '<%s>' \"$l\"", "pipe <hello world>"},
      {"end of input at once", e2e::Stdin::pipe, "", "read -r l || printf 'eof<%s>' \"$l\"", "eof<>"},
      {"more than the pipe holds", e2e::Stdin::pipe, big, "wc -c", "300000"},
      {"a file", e2e::Stdin::file, "from file\n", "[ -f /dev/stdin ] && read -r l; printf '<%s>' \"$l\"",
       "<from file>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Options opt;
    opt.stdin_from = c.from;
    // The bytes are given only for a pipe. In the file case they must come from the file, so that
    // case cannot pass by way of stdin_bytes.
    if (c.from == e2e::Stdin::pipe) opt.stdin_bytes = c.bytes;
    opt.stdin_file = t.dir() / "in.txt";
    e2e::write_file(opt.stdin_file, c.bytes);
    t.start(sh(c.script), opt);
    EXPECT_EQ(t.wait_exit().code, 0) << t.dump();
    EXPECT_EQ(t.text(1), c.shown) << t.dump();
  }
  Term t;
  t.start(sh("exit 0"), {.stdin_from = e2e::Stdin::file, .stdin_file = t.dir() / "missing"});
  EXPECT_EQ(t.wait_exit().code, 127);
  EXPECT_TRUE(t.contains("cannot open stdin file")) << t.dump();
}

// More input than a pipe holds, for a child that reads the terminal instead: the test
// must still get to type.
TEST(HarnessRun, UnreadPipeInputDoesNotBlockTheTest) {
  Term t;
  t.start(sh("printf ready; read -r k < /dev/tty; printf ' key<%s>' \"$k\""),
          {.stdin_from = e2e::Stdin::pipe, .stdin_bytes = std::string(300000, 'x')});
  ASSERT_TRUE(t.wait_for_text("ready")) << t.dump();
  t.send("k\r");
  ASSERT_TRUE(t.wait_for_text("key<k>")) << t.dump();
  EXPECT_EQ(t.wait_exit().code, 0);
}

TEST(HarnessRun, KeysTypedOnTheTerminal) {
  Term t;
  t.start(sh("read -r l; printf 'typed<%s>' \"$l\""));
  // No wait is needed before typing: the terminal keeps the line until the shell reads it, and its
  // input mode turns the carriage return into the newline that ends the read.
  t.send("abc\r");
  ASSERT_TRUE(t.wait_for_text("typed<abc>")) << t.dump();
  EXPECT_EQ(t.text(1), "abc");  // the terminal's own echo, Enter as CR LF
  EXPECT_EQ(t.text(2), "typed<abc>");
  EXPECT_EQ(t.wait_exit().code, 0);
  EXPECT_EQ(t.input_pending(), 0u);
}

TEST(HarnessRun, StandardOutputToFileWhileDrawingOnTty) {
  Term t;
  t.start(sh("[ -t 1 ] || printf 'stdout is no tty, ' > /dev/tty; printf to-file; echo to-err >&2;"
             " printf on-tty > /dev/tty"),
          {.stdout_to = e2e::Stdout::file, .stdout_file = t.dir() / "out.txt", .stderr_file = t.dir() / "err.txt"});
  EXPECT_EQ(t.wait_exit().code, 0) << t.dump();
  // read_file() returns an optional, so a file that was never made compares unequal and fails the
  // check.
  EXPECT_EQ(e2e::read_file(t.dir() / "out.txt"), "to-file");
  EXPECT_EQ(e2e::read_file(t.dir() / "err.txt"), "to-err\n");
  EXPECT_EQ(t.text(1), "stdout is no tty, on-tty") << t.dump();
}

// Standard error goes to a file of the Term's own unless the test asks for the terminal.
// A program with all three streams elsewhere holds no terminal until it opens /dev/tty;
// what it writes there afterwards is still read.
TEST(HarnessRun, StandardErrorToItsFileAndLaterOutputOnTheTty) {
  for (const bool on_terminal : {false, true}) {
    SCOPED_TRACE(on_terminal ? "standard error on the terminal" : "by default");
    Term t;
    // Opening a FIFO for reading blocks until someone opens it for writing. That holds the child
    // at a known point, after it has given up all three streams and before it opens the terminal
    // again.
    const std::string fifo = (t.dir() / "go").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    t.start(sh("echo to-err >&2; exec </dev/null >/dev/null 2>/dev/null; read -r l < \"$1\"; printf late > /dev/tty",
               {fifo}),
            {.stderr_on_terminal = on_terminal});
    // Blocked opening the FIFO, with no descriptor of the terminal left.
    ASSERT_TRUE(t.wait_for([&] {
      return e2e::any_in_tree(t.pid(), [](const std::string& call) { return e2e::call_is(call, {SYS_openat}); });
    })) << t.dump();
    e2e::read_until_quiet(t);
    // The child already waits at the other end, so this open returns at once. Without the wait
    // above, the run might write "late" before the time without any terminal descriptor had been
    // seen.
    const int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, "go\n", 3), 3);
    close(w);
    EXPECT_TRUE(t.wait_for_text("late")) << t.dump();
    EXPECT_EQ(t.wait_exit().code, 0) << t.dump();
    if (on_terminal) {
      EXPECT_EQ(t.text(1), "to-err");
      EXPECT_EQ(t.text(2), "late");
    } else {
      EXPECT_EQ(e2e::read_file(t.dir() / "stderr"), "to-err\n");
      EXPECT_EQ(t.text(1), "late");
    }
  }
}

TEST(HarnessRun, StandardOutputToClosedPipe) {
  Term t;
  // The harness ignores SIGPIPE for itself; the child must get the default back.
  t.start(sh("[ -p /dev/stdout ] && printf 'pipe ' > /dev/tty; printf x; printf after > /dev/tty"),
          {.stdout_to = e2e::Stdout::closed_pipe});
  e2e::ExitStatus st = t.wait_exit();
  // The reading end is closed, so the shell's second printf raises SIGPIPE and ends it before
  // "after" is written. Had the child kept the ignored signal, it would have gone on, and "after"
  // would stand on the screen.
  EXPECT_TRUE(st.signalled) << st << t.dump();
  EXPECT_EQ(st.signal, SIGPIPE) << st;
  EXPECT_EQ(t.text(1), "pipe") << t.dump();
}

TEST(HarnessRun, EnvironmentWorkingDirectoryAndWrapper) {
  // Two variables the harness must keep from the child, one it must pass on, and one the test
  // itself asks to have removed. They are set in this process because that is where the child's
  // environment starts from.
  setenv("BRAVEL_DRIVE_Q", "/should-not-pass", 1);
  setenv("XDG_DATA_HOME", "/should-not-pass", 1);
  setenv("E2E_INHERITED", "kept", 1);
  setenv("E2E_UNSET", "should-not-pass", 1);
  Term t;
  std::filesystem::create_directories(t.dir() / "work");
  // The shell's printf repeats its format for each word, giving one line per value in the order of
  // the expected text below. ${NAME-unset} prints "unset" only for a variable that does not exist;
  // an empty one would leave an empty line.
  t.start(sh("printf '%s\\n' \"$(pwd)\" \"$HOME\" \"$TERM\" \"${XDG_DATA_HOME-unset}\" \"${BRAVEL_DRIVE_Q-unset}\""
             " \"${BRAVEL_DRIVE_C-unset}\" \"${E2E_INHERITED-unset}\" \"${E2E_UNSET-unset}\" \"${WRAPPED-unset}\""),
          {.env = {{"BRAVEL_DRIVE_C", "/drive/c"}, {"TERM", "xterm"}},
           .unset_env = {"E2E_UNSET"},
           .cwd = t.dir() / "work",
           .stdout_to = e2e::Stdout::file,
           .stdout_file = t.dir() / "out.txt",
           .wrapper = {"env", "WRAPPED=yes"}});
  EXPECT_EQ(t.wait_exit().code, 0) << t.dump();
  unsetenv("BRAVEL_DRIVE_Q");
  unsetenv("XDG_DATA_HOME");
  unsetenv("E2E_INHERITED");
  unsetenv("E2E_UNSET");
  std::string dir = t.dir().string();
  EXPECT_EQ(e2e::read_file(t.dir() / "out.txt"),
            dir + "/work\n" + dir + "/home\nxterm\nunset\nunset\n/drive/c\nkept\nunset\nyes\n");
  EXPECT_TRUE(std::filesystem::is_directory(t.dir() / "home"));

  Term d;
  d.start(sh("printf '%s' \"$TERM\""));
  d.wait_exit();
  EXPECT_EQ(d.text(1), "xterm-256color");
}

namespace {

// Sets variables of the test process for one scope, as the machine running the tests
// might have them, and puts back what was there.
class MachineEnvironment {
 public:
  explicit MachineEnvironment(std::map<std::string, std::string> vars) {
    for (const auto& [k, v] : vars) {
      // The old value is copied into a string before setenv() runs, since the pointer from
      // getenv() may no longer hold it afterwards.
      const char* old = std::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  // Runs on every way out of the scope, including the return an ASSERT makes, so later tests in
  // this process see the old environment. A variable that did not exist is removed again, not set
  // to an empty string, because a program can tell the two apart.
  ~MachineEnvironment() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  // The name and its former value; nullopt means the variable did not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The variables the child shows, one per line ("unset" for a missing one).
const char* const kShownVariables[] = {"LC_ALL", "LANG", "LC_CTYPE", "LC_MESSAGES", "COLORTERM",
                                       "NO_COLOR", "BRAVEL_PALETTE", "BRAVEL_DRIVE_Q", "XDG_DATA_HOME",
                                       "COLUMNS", "LINES", "E2E_INHERITED", "HOME", "TERM"};

// Builds one printf per variable, for example printf '%s=%s\n' HOME "${HOME-unset}"; so the
// child's output can be compared line by line with shown().
std::vector<std::string> show_variables() {
  std::string script;
  for (const char* v : kShownVariables) script += std::string("printf '%s=%s\\n' ") + v + " \"${" + v + "-unset}\";";
  return sh(script);
}

// The expected counterpart of show_variables(), in the same order and with the same word for a
// missing variable. The map is taken by value because operator[] needs one that is not const;
// count() is asked first so that a missing name is not added as empty.
std::string shown(std::map<std::string, std::string> vars) {
  std::string out;
  for (const char* v : kShownVariables) out += std::string(v) + "=" + (vars.count(v) ? vars[v] : "unset") + "\n";
  return out;
}

}  // namespace

// The machine's drives, locale and colour settings never reach the program, on a terminal
// or without one; what a test sets does.
TEST(HarnessEnvironment, TermAndHeadlessStartTheChildAlike) {
  MachineEnvironment machine({{"LC_ALL", "POSIX"}, {"LANG", "de_DE.ISO-8859-1"}, {"LC_CTYPE", "C"},
                              {"LC_MESSAGES", "de_DE"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", "1"},
                              {"BRAVEL_PALETTE", "mono"}, {"BRAVEL_DRIVE_Q", "/should-not-pass"},
                              {"XDG_DATA_HOME", "/should-not-pass"}, {"COLUMNS", "10"}, {"LINES", "5"},
                              {"TERM", "vt100"}, {"E2E_INHERITED", "kept"}});
  const std::map<std::string, std::string> given = {
      {"COLORTERM", "24bit"}, {"NO_COLOR", "yes"}, {"BRAVEL_PALETTE", "ansi"}, {"LANG", "C"}};
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
  };
  const Case cases[] = {
      {"the harness's defaults", {}, {}},
      {"the test's own settings", given, {"LC_ALL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expectation is built in layers: the harness's defaults, then what the test sets, then
    // what it removes. In the second case LC_ALL is removed, so the child sees only LANG=C from
    // the test.
    std::map<std::string, std::string> want = {{"LC_ALL", "C.UTF-8"}, {"E2E_INHERITED", "kept"}};
    for (const auto& [k, v] : c.env) want[k] = v;
    for (const auto& k : c.unset) want.erase(k);

    Term t;
    t.start(show_variables(), {.env = c.env, .unset_env = c.unset, .stdout_to = e2e::Stdout::file,
                               .stdout_file = t.dir() / "out.txt"});
    EXPECT_EQ(t.wait_exit().code, 0) << t.dump();
    want["HOME"] = (t.dir() / "home").string();
    want["TERM"] = "xterm-256color";
    EXPECT_EQ(e2e::read_file(t.dir() / "out.txt"), shown(want)) << "on a terminal";

    e2e::TempDir out;
    e2e::Headless h;
    h.start(show_variables(), {.env = c.env, .unset_env = c.unset, .stdout_file = out / "out.txt"});
    EXPECT_EQ(h.wait().code, 0);
    // Only two things differ without a terminal: HOME lies in the headless run's own folder, and
    // TERM is absent even though the machine has vt100 set.
    want["HOME"] = (h.dir() / "home").string();
    want.erase("TERM");
    EXPECT_EQ(e2e::read_file(out / "out.txt"), shown(want)) << "headless";
    EXPECT_TRUE(std::filesystem::is_directory(h.dir() / "home"));
  }
}

// The waits look at what the child's processes are doing: a pause (sleep) is seen in a
// child of the shell, and a process that computes is neither pausing nor waiting.
TEST(HarnessWaits, PauseSeenThroughTheProcessTree) {
  Term t;
  // The ":" after sleep keeps it from being the last command, which a shell may run by replacing
  // itself. So the pause sits in a child process, and pausing() has to find it from the shell's
  // pid.
  t.start(sh("printf ready; sleep 30; :"));
  ASSERT_TRUE(t.wait_for_text("ready")) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return e2e::pausing(t.pid()); })) << "the shell's sleep";
  EXPECT_FALSE(e2e::waiting_for_input(t.pid()));
  EXPECT_TRUE(e2e::wait_until_idle(t));

  Term busy;
  // An endless loop of builtins never sleeps or reads, so neither condition may hold at any moment
  // of the 300 ms. The child does not end by itself; it goes when its Term does.
  busy.start(sh("printf ready; while :; do :; done"));
  ASSERT_TRUE(busy.wait_for_text("ready")) << busy.dump();
  EXPECT_FALSE(busy.wait_for([&] { return e2e::pausing(busy.pid()) || e2e::waiting_for_input(busy.pid()); }, 300ms));
}

TEST(HarnessMode, ComparisonCatchesModesLeftBehind) {
  struct Case {
    const char* script;
    bool restored;
    const char* report;
  };
  // A script appears twice where two parts of its report are checked, one substring per entry.
  // Restoring the saved mode and then clearing ixon leaves a difference in the input flags alone.
  // In the last entry the interrupt character, entry 0 of c_cc on Linux, changes from Ctrl-C (3)
  // to Ctrl-A (1).
  const Case cases[] = {
      {"true", true, "terminal mode as before"},
      {"s=$(stty -g); stty raw -echo; stty \"$s\"", true, "terminal mode as before"},
      {"stty raw -echo", false, "-ICANON"},
      {"stty raw -echo", false, "-ECHO"},
      {"s=$(stty -g); stty raw -echo; stty \"$s\"; stty -ixon", false, "c_iflag"},
      {"s=$(stty -g); stty raw -echo; stty \"$s\"; stty -ixon", false, "-IXON"},
      {"stty intr ^A", false, "c_cc[0] 3 -> 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Term t;
    t.start(sh(c.script));
    EXPECT_EQ(t.mode_report(), "the mode after the run is only known after wait_exit()");
    ASSERT_EQ(t.wait_exit().code, 0) << t.dump();
    ASSERT_TRUE(t.mode_after().has_value());
    EXPECT_EQ(t.mode_restored(), c.restored) << t.mode_report();
    EXPECT_NE(t.mode_report().find(c.report), std::string::npos) << t.mode_report();
  }
}

TEST(HarnessMode, ModeSeenWhileTheChildRuns) {
  Term t;
  // "R" is printed after stty has returned, so once it shows, the raw mode is in force and
  // mode_now() cannot read the earlier one.
  t.start(sh("stty raw -echo; printf R; sleep 30"));
  ASSERT_TRUE(t.wait_for_text("R")) << t.dump();
  EXPECT_TRUE(t.mode_before().c_lflag & ICANON);
  EXPECT_TRUE(t.mode_before().c_lflag & ECHO);
  termios now = t.mode_now();
  EXPECT_FALSE(now.c_lflag & ICANON);
  EXPECT_FALSE(now.c_lflag & ECHO);
  EXPECT_FALSE(e2e::same_mode(t.mode_before(), now));
}

TEST(HarnessTiming, WaitsGiveTheArrivalOfTheChunk) {
  Term t;
  // The 0.8 second gap makes "B" a chunk of its own and leaves room for a quiet spell of 300 ms in
  // between. The lower bound of 700 ms further down allows for "A" being read a little late, the
  // upper one of 5 s for a busy machine.
  t.start(sh("printf A; sleep 0.8; printf B"));
  e2e::Seen a = t.wait_for_text("A");
  ASSERT_TRUE(a) << t.dump();
  EXPECT_GE(a.at, t.started());
  e2e::Seen q = t.wait_quiet(300ms);
  ASSERT_TRUE(q);
  // A quiet spell is dated by the last output before it, not by the moment the wait ended, so the
  // time is that of "A".
  EXPECT_EQ(q.at, a.at);
  EXPECT_GE(Clock::now() - a.at, 300ms);
  EXPECT_FALSE(t.contains("B")) << t.dump();
  e2e::Seen b = t.wait_for_text("B");
  ASSERT_TRUE(b) << t.dump();
  EXPECT_GE(b.at - a.at, 700ms);
  EXPECT_LT(b.at - a.at, 5s);
  ASSERT_FALSE(t.chunks().empty());
  EXPECT_EQ(t.chunks().back().bytes, "B");
  EXPECT_EQ(t.chunks().back().at, b.at);
  // Waiting for what is already there returns at once, with the old arrival time.
  std::this_thread::sleep_for(200ms);
  e2e::Seen again = t.wait_for_text("B", 0ms);
  EXPECT_TRUE(again);
  EXPECT_EQ(again.at, b.at);
  EXPECT_EQ(t.wait_exit().code, 0);
}

TEST(HarnessTiming, HungChildIsKilledAtTheDeadline) {
  Term t;
  // Signals ignored by the shell stay ignored in the sleep it starts, so only SIGKILL ends this
  // run early. The limit of 8 s below is well short of the 30 s sleep, which shows that the child
  // was killed and did not simply finish.
  t.start(sh("trap '' INT TERM HUP; printf ready; sleep 30"));
  ASSERT_TRUE(t.wait_for_text("ready")) << t.dump();
  auto t0 = Clock::now();
  EXPECT_FALSE(t.wait_for_text("never", 300ms));
  EXPECT_GE(Clock::now() - t0, 300ms);
  t0 = Clock::now();
  e2e::ExitStatus st = t.wait_exit(500ms);
  EXPECT_GE(Clock::now() - t0, 500ms);
  EXPECT_LT(Clock::now() - t0, 8s);
  EXPECT_TRUE(st.timed_out) << st;
  EXPECT_TRUE(st.signalled) << st;
  EXPECT_EQ(st.signal, SIGKILL) << st;
  EXPECT_FALSE(t.running());
}

// The helpers ignore SIGHUP: the kernel's hangup of the closing terminal would kill them
// anyway and hide a harness that forgot them.
TEST(HarnessTiming, DestructorKillsTheChildAndItsHelpers) {
  // Declared outside the block because they are checked after the Term has been destroyed.
  pid_t shell, helper;
  {
    Term t;
    t.start(sh("(trap '' HUP; exec sleep 30) & printf '<%s>' $!; wait"));
    // Waiting for the closing bracket makes sure the whole number has arrived. Skipping one
    // character passes the "<", and atoi() stops at the ">". As the subshell execs sleep, $! is
    // the pid of the sleep itself.
    ASSERT_TRUE(t.wait_for_text(">")) << t.dump();
    shell = t.pid();
    std::string line = t.text(1);
    helper = std::atoi(line.c_str() + 1);
    ASSERT_GT(helper, 0) << line;
  }
  EXPECT_TRUE(gone_within(shell, 5s));
  EXPECT_TRUE(gone_within(helper, 5s));
}

TEST(HarnessTiming, ExitIsSeenWhileAHelperHoldsTheTerminal) {
  pid_t helper;
  {
    Term t;
    // The shell exits at once while the sleep keeps the terminal open, so no end of output arrives
    // to announce it. The harness must learn of the exit from the process, or it would wait out
    // the sleep.
    t.start(sh("(trap '' HUP; exec sleep 30) & printf '<%s>' $!; exit 3"));
    auto t0 = Clock::now();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_LT(Clock::now() - t0, 8s);
    EXPECT_EQ(st.code, 3) << st << t.dump();
    EXPECT_FALSE(st.timed_out);
    helper = std::atoi(t.text(1).c_str() + 1);
    ASSERT_GT(helper, 0) << t.dump();
  }
  EXPECT_TRUE(gone_within(helper, 5s));
}

TEST(HarnessTerminal, QueriesAreAnswered) {
  Term t;
  // Raw mode first, so the answer is not echoed; dd takes the 6 bytes of ESC [ 3 ; 5 R.
  t.start(sh("stty raw -echo; printf '\\033[3;5H\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null); stty sane;"
             " printf '\\033[1;1Hreply:%s' \"${r#?}\""));
  // The terminal reports the cursor as row then column, 3;5, where the script had put it. The
  // script strips the leading ESC with ${r#?} before printing the answer; otherwise the terminal
  // would take it as a control sequence and show nothing.
  ASSERT_TRUE(t.wait_for_text("reply:[3;5R")) << t.dump();
  EXPECT_EQ(t.wait_exit().code, 0);
}

TEST(HarnessTerminal, SizeAndResize) {
  Term t;
  // A shell runs a trap only after the command in the foreground has ended, so the loop sleeps in
  // steps of 0.05 s to answer a resize quickly.
  t.start(sh("stty size; trap 'stty size' WINCH; printf 'ready\\n'; while :; do sleep 0.05; done"),
          {.rows = 10, .cols = 40});
  ASSERT_TRUE(t.wait_for_text("ready")) << t.dump();
  EXPECT_EQ(t.text(1), "10 40");
  EXPECT_EQ(t.rows(), 10);
  EXPECT_NONFATAL_FAILURE(t.ch(41, 1), "outside the 40x10 screen");
  t.resize(30, 100);
  ASSERT_TRUE(t.wait_for_text("30 100")) << t.dump();
  EXPECT_EQ(t.rows(), 30);
  EXPECT_EQ(t.cols(), 100);
  EXPECT_EQ(t.ch(100, 30), U'\0');
}

TEST(HarnessTerminal, SignalsHangupAndCtrlC) {
  struct Case {
    const char* what;
    std::function<void(Term&)> act;
    int code;
    const char* seen;
  };
  // Each trap has its own exit code and writes its name to a file, because after a hangup there is
  // no terminal left to show it on. Ctrl-C is typed as byte 3, so the terminal itself must turn it
  // into SIGINT.
  const Case cases[] = {
      {"Ctrl-C", [](Term& t) { t.send("\x03"); }, 73, "INT\n"},
      {"SIGTERM", [](Term& t) { t.send_signal(SIGTERM); }, 72, "TERM\n"},
      {"hangup", [](Term& t) { t.hangup(); }, 71, "HUP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    std::string seen = (t.dir() / "seen").string();
    t.start(sh("trap 'echo HUP > \"$1\"; exit 71' HUP; trap 'echo TERM > \"$1\"; exit 72' TERM;"
               " trap 'echo INT > \"$1\"; exit 73' INT; printf ready; while :; do sleep 0.05; done",
               {seen}));
    ASSERT_TRUE(t.wait_for_text("ready")) << t.dump();
    c.act(t);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, c.code) << st << t.dump();
    EXPECT_EQ(e2e::read_file(seen), c.seen);
  }
  Term t;
  // Without a trap the hangup kills the child, and with the terminal gone its mode can no longer
  // be read.
  t.start(sh("printf ready; sleep 30"));
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.hangup();
  EXPECT_EQ(t.wait_exit().signal, SIGHUP);
  EXPECT_EQ(t.text(1), "ready");  // the screen stays readable
  EXPECT_FALSE(t.mode_after().has_value());
  EXPECT_EQ(t.mode_report(), "the terminal was closed, its mode after the run is unknown");
}

TEST(HarnessLog, RawBytesAndTheirCount) {
  Term t;
  // The bytes contain no newline: the terminal's output processing would make it CR LF, and the
  // log would no longer equal what was sent. The bell, the colour change and the two shift codes
  // are logged but take no cell, which leaves "abcX" on the screen.
  const std::string bytes = "ab\ac\033[31mX\x0e\x0f";
  t.start(emit(bytes));
  ASSERT_EQ(t.wait_exit().code, 0);
  EXPECT_EQ(t.raw(), bytes);
  EXPECT_EQ(t.bytes_sent(), bytes.size());
  ASSERT_FALSE(t.chunks().empty());
  Clock::time_point prev = t.started();
  for (const e2e::Chunk& c : t.chunks()) {
    EXPECT_GE(c.at, prev);
    prev = c.at;
  }
  EXPECT_EQ(t.text(1), "abcX");
}

namespace {

// A child that writes a sanitizer report where the harness told its sanitizers to.
void run_child_with_sanitizer_report() {
  Term t;
  // %%:* keeps the first option up to the first colon, so log_path must stand first in
  // ASAN_OPTIONS. The report goes to that path with the process id added, the way sanitizers name
  // their log files.
  t.start(sh("p=${ASAN_OPTIONS%%:*}; printf '%s' \"$p\" > \"$1\"; p=${p#log_path=};"
             " printf '==1==ERROR: AddressSanitizer: made-up report' > \"$p.$$\"",
             {(t.dir() / "asan_options").string()}));
  EXPECT_EQ(t.wait_exit().code, 0) << t.dump();
  EXPECT_EQ(e2e::read_file(t.dir() / "asan_options"), "log_path=" + (t.dir() / "sanitizer").string());
  EXPECT_NE(t.sanitizer_report().find("made-up report"), std::string::npos);
}

// The same without a terminal.
void run_headless_child_with_sanitizer_report() {
  e2e::Headless h;
  h.start(sh("p=${UBSAN_OPTIONS%%:*}; p=${p#log_path=}; printf 'runtime error: made-up report' > \"$p.$$\""), {});
  EXPECT_EQ(h.wait().code, 0);
  EXPECT_NE(h.sanitizer_reports().find("made-up report"), std::string::npos);
}

}  // namespace

TEST(HarnessLog, SanitizerReportOfTheChildFailsTheTest) {
  // The macro wants exactly one failure, containing this text. The checks inside the two functions
  // must therefore hold, as a second failure would break the expectation. The clean runs after it
  // show that no report is made up when there is none.
  EXPECT_NONFATAL_FAILURE(run_child_with_sanitizer_report(), "AddressSanitizer: made-up report");
  EXPECT_NONFATAL_FAILURE(run_headless_child_with_sanitizer_report(), "runtime error: made-up report");
  Term t;
  t.start(sh("exit 0"));
  t.wait_exit();
  EXPECT_EQ(t.sanitizer_report(), "");
  e2e::Headless h;
  h.start(sh("exit 0"), {});
  h.wait();
  EXPECT_EQ(h.sanitizer_reports(), "");
}

// A sanitized program (this test binary) run with a preloaded library still starts.
TEST(HarnessLog, SanitizedChildRunsUnderLdPreload) {
#if defined(__SANITIZE_ADDRESS__)
  Term t;
  // The child is still this test binary when it resolves /proc/self/exe, so it starts the same
  // sanitized program. Listing the tests runs none of them, which keeps the test from starting
  // itself over and over.
  t.start({"/proc/self/exe", "--gtest_list_tests"},
          {.env = {{"LD_PRELOAD", "libm.so.6"}}, .stdout_to = e2e::Stdout::file, .stdout_file = t.dir() / "list"});
  EXPECT_EQ(t.wait_exit().code, 0) << t.dump();
  EXPECT_NE(e2e::read_file(t.dir() / "list").value_or("").find("SanitizedChildRunsUnderLdPreload"), std::string::npos);
#else
  GTEST_SKIP() << "built without AddressSanitizer";
#endif
}

// The program on different terminals and locales: the colours each palette sends, lines
// through the alternate character set where the locale is not UTF-8, and a terminal that
// cannot place its cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/terminal_output.h"

using e2e::Drives;
using e2e::Term;
using e2e::read_file;
using e2e::write_file;

namespace {

// The parameters of every SGR sequence sent, in order.
std::vector<std::string> colour_sequences(const e2e::OutputScan& scan) {
  std::vector<std::string> out;
  for (const e2e::Sequence& s : scan.sequences)
    if (s.kind == '[' && s.final == 'm') out.push_back(s.params);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct PaletteCase {
  const char* label;
  std::map<std::string, std::string> env;
  // The SGR parameters of the attributes 0x03 (the screen), 0x79 (the filename window's
  // frame) and 0x70 (the default path).
  const char* screen;
  const char* frame;
  const char* path;
  // The screen's and the frame's colours read back as CGA attributes: 0x03 and 0x79
  // where the palette sends the CGA colours, others where the theme's colours would
  // read worse (contrast_test.cpp), kOtherColour for colours of the contrast palette's
  // own; -1 for mono, which has none.
  int screen_attr = 0x03;
  int frame_attr = 0x79;
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.label; }

class Palette : public testing::TestWithParam<PaletteCase> {};

TEST_P(Palette, EachAttributeAsThePaletteSendsIt) {
  const PaletteCase& c = GetParam();
  Term t;
  Drives d(t);
  write_file(d.f / "X.TXT", "x");
  e2e::Options opt = d.options();
  for (const auto& [k, v] : c.env) opt.env[k] = v;
  t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
  ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  const e2e::OutputScan scan = e2e::scan_output(t.raw());
  EXPECT_EQ(e2e::stray_report(scan), "");
  // The cursor is hidden while cells are drawn only where the entry says how (civis).
  const bool hides = std::string(c.label) != "Vt100";
  EXPECT_EQ(t.raw().find("\x1b[?25l") != std::string::npos, hides);
  EXPECT_EQ(t.raw().find("\x1b[?25h") != std::string::npos, hides);
  const std::vector<std::string> sent = colour_sequences(scan);
  std::string all;
  for (const std::string& s : sent) all += " [" + s + "]";
  EXPECT_TRUE(has(sent, c.screen)) << "sent:" << all;
  EXPECT_TRUE(has(sent, c.frame)) << "sent:" << all;
  EXPECT_TRUE(has(sent, c.path)) << "sent:" << all;
  if (c.screen_attr >= 0) {
    EXPECT_EQ(t.attr(1, 1), c.screen_attr) << t.dump_colours();
    EXPECT_EQ(t.attr(1, 9), c.frame_attr) << t.dump_colours();
  } else {
    EXPECT_TRUE(t.cell(1, 9).bold && t.cell(1, 9).reverse) << "bright text on light grey: bold, reverse video";
    EXPECT_FALSE(t.cell(1, 1).bold || t.cell(1, 1).reverse);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Palette,
    testing::Values(
        // Bright cyan and blue read under every theme, where cyan and light blue do not.
        PaletteCase{"Xterm16", {{"TERM", "xterm-16color"}}, "96;40", "34;47", "30;47", 0x0B, 0x71},
        PaletteCase{"Xterm256", {{"TERM", "xterm-256color"}}, "38;5;37;48;5;16", "38;5;63;48;5;248", "38;5;16;48;5;248"},
        PaletteCase{"Truecolor",
                    {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
                    "38;2;0;170;170;48;2;0;0;0",
                    "38;2;85;85;255;48;2;170;170;170",
                    "38;2;0;0;0;48;2;170;170;170"},
        // Bold cyan (bright on the console; libvterm leaves it cyan).
        PaletteCase{"Linux8", {{"TERM", "linux"}}, "0;1;36;40", "0;34;47", "0;30;47", 0x03, 0x71},
        PaletteCase{"NoColor", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, "0", "0;1;7", "0;7", -1},
        PaletteCase{"Vt100", {{"TERM", "vt100"}}, "0", "0;1;7", "0;7", -1},
        PaletteCase{"ChosenAnsi",
                    {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"BRAVEL_PALETTE", "ansi"}},
                    "96;40", "34;47", "30;47", 0x0B, 0x71},
        PaletteCase{"ChosenCga", {{"TERM", "xterm-16color"}, {"BRAVEL_PALETTE", "cga"}}, "38;5;37;48;5;16",
                    "38;5;63;48;5;248", "38;5;16;48;5;248"},
        PaletteCase{"ChosenMono", {{"TERM", "xterm-256color"}, {"BRAVEL_PALETTE", "mono"}}, "0", "0;1;7", "0;7", -1},
        // The windows' light grey a lighter grey, light blue darker; the screen as it was.
        PaletteCase{"ChosenContrast",
                    {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"BRAVEL_PALETTE", "contrast"}},
                    "38;2;0;170;170;48;2;0;0;0", "38;2;69;69;208;48;2;208;208;208", "38;2;0;0;0;48;2;208;208;208",
                    0x03, e2e::kOtherColour}),
    [](const testing::TestParamInfo<PaletteCase>& i) { return std::string(i.param.label); });

// A BRAVEL_PALETTE that names no palette: one line says so, on standard error or below the
// screen when that is the screen's terminal, and the run draws in the default colours.
TEST(PaletteName, UnknownIsToldOnceAndTheDefaultIsUsed) {
  const std::string warning =
      "bravel: BRAVEL_PALETTE=MONO\\033 is not a palette (cga, ansi, mono or contrast): the default colours are used";
  for (const bool to_file : {true, false}) {
    SCOPED_TRACE(to_file ? "standard error to a file" : "standard error on the terminal");
    Term t;
    Drives d(t);
    write_file(d.f / "X.TXT", "x");
    e2e::Options opt = d.options();
    opt.stderr_on_terminal = !to_file;
    opt.env["BRAVEL_PALETTE"] = "MONO\x1b";
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\X.TXT")) << t.dump();
    EXPECT_EQ(t.wait_exit().shell_status(), 0);
    EXPECT_TRUE(has(colour_sequences(e2e::scan_output(t.raw())), "38;5;63;48;5;248")) << "the default 256 colours";
    if (to_file) {
      EXPECT_EQ(read_file(t.dir() / "stderr"), warning + "\n");
    } else {
      // Longer than a row: the terminal wraps it.
      const int up = t.scrolled_rows();
      EXPECT_EQ(t.text(1, 80, 26 - up) + t.text(27 - up), warning) << t.dump();
      EXPECT_EQ(t.raw().find("bravel:"), t.raw().rfind("bravel:"));
    }
  }
}

// LANG=C: nothing past 0x7F reaches the terminal; the frames' lines and corners go through
// the alternate character set (ESC ( 0 and back on xterm), which shows them as lines.
TEST(Locale, CLocaleDrawsLinesThroughTheAlternateCharacterSet) {
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(5000);
  write_file(d.f / "X.TXT", src);
  e2e::Options opt = d.options();
  opt.env["LC_ALL"] = "C";
  opt.env["LANG"] = "C";
  t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\X.TXT")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(read_file(d.c / "X.TXT"), src);

  const std::string raw = t.raw();
  const auto high = std::find_if(raw.begin(), raw.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
  EXPECT_EQ(high, raw.end()) << "a byte past 0x7F at offset " << (high - raw.begin());
  const e2e::OutputScan scan = e2e::scan_output(raw, {.charset_switches = true});
  EXPECT_EQ(e2e::stray_report(scan), "");
  EXPECT_NE(raw.find("\x1b(0lq"), std::string::npos) << "no corner and line in the alternate set";
  const auto last_on = raw.rfind("\x1b(0"), last_off = raw.rfind("\x1b(B");
  EXPECT_TRUE(last_on != std::string::npos && last_off != std::string::npos && last_off > last_on)
      << "left in the alternate set";

  // The program-information window, its double lines shown as single ones.
  EXPECT_EQ(t.text(39, 79, 21), "┌───────── Program Information ─────────┐") << t.dump();
  EXPECT_EQ(t.text(39, 39, 22), "│");
  EXPECT_EQ(t.text(39, 79, 24), "└" + [] { std::string s; for (int i = 0; i < 39; ++i) s += "─"; return s; }() + "┘");
  EXPECT_EQ(t.attr(39, 21), 0x71);
}

// TERM=dumb: a terminal that cannot place its cursor runs in line mode (line_mode_test.cpp
// types at it), never sending an escape sequence; with the answers from a pipe it asks
// nothing and ends with its line. Without any terminal the run is headless as ever.
TEST(DumbTerminal, LineModeAtATerminalHeadlessWithout) {
  for (const bool at_terminal : {true, false}) {
    SCOPED_TRACE(at_terminal ? "at a terminal" : "no terminal at all");
    Term t;
    Drives d(t);
    const std::string src = e2e::binary_content(5000);
    write_file(d.f / "X.TXT", src);
    e2e::Options opt = d.options({.stdin_from = e2e::Stdin::pipe, .stdin_bytes = "C:\\X.TXT\n"});
    opt.env["TERM"] = "dumb";
    if (!at_terminal) {
      opt.wrapper = {"setsid", "-w"};
      opt.stdout_to = e2e::Stdout::file;
      opt.stdout_file = t.dir() / "stdout";
    }
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(read_file(d.c / "X.TXT"), src);
    EXPECT_EQ(t.bytes_sent(), 0u) << t.dump();
    EXPECT_EQ(read_file(t.dir() / "stderr"),
              at_terminal ? "bravel: F:\\X.TXT: copied to C:\\X.TXT (5000 bytes)\n" : "");
  }
}

}  // namespace

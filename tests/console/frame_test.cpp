// The frame encoder: exact bytes for small changes, and whole frames read back through
// libvterm as a terminal would show them.
#include "platform/console/frame.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/console/cp437.h"
#include "tests/console/emulator.h"

namespace {

using con::cell;
using con::cell_at;

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con::reset(s);
    con::forget(view, con::screen_rows, con::screen_cols);
  }
  std::string frame() {
    out.clear();
    con::encode_frame(view, s, out);
    s.dirty = false;
    return std::string(out.data, out.length);
  }
  // Every cell a different character and attribute (blink bit included).
  void fill_distinct() {
    for (int i = 0; i < con::screen_rows * con::screen_cols; ++i)
      s.cells[i] = static_cast<cell>((i * 7 % 256) << 8 | (i * 13 + 1) % 256);
    s.dirty = true;
  }
  // The colours an attribute shows in: the palette may give an attribute other colours
  // so that its text reads (contrast_test.cpp); here only their delivery counts.
  static int shown_attr(int attr) {
    const con::colour_sequence& seq = con::xterm_style().colours.of[attr & 0x7F];
    Emulator one(1, 1);
    one.feed(seq.bytes, seq.length);
    one.feed("X", 1);
    return one.attr_at(1, 1);
  }
  void expect_shown(const Emulator& e, int rows, int cols) {
    int as_shown[128];
    for (int a = 0; a < 128; ++a) as_shown[a] = shown_attr(a);
    for (int y = 1; y <= rows; ++y)
      for (int x = 1; x <= cols; ++x) {
        const cell c = cell_at(s, x, y);
        ASSERT_EQ(e.at(x, y).chars[0],
                  std::uint32_t{con::cp437_to_unicode(static_cast<std::uint8_t>(c & 0xFF))})
            << "character at (" << x << "," << y << ")";
        ASSERT_EQ(e.attr_at(x, y), as_shown[(c >> 8) & 0x7F]) << "colours at (" << x << "," << y << ")";
      }
  }
  con::screen s;
  con::terminal_view view;
  con::byte_buffer out;
};

TEST_F(FrameTest, FirstFrameClearsAndShowsEveryCellThenNothingIsResent) {
  fill_distinct();
  s.x = 33;
  s.y = 17;
  const std::string first = frame();
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J", 0), 0u) << "starts from a cleared terminal";
  Emulator e(25, 80);
  e.feed(out);
  expect_shown(e, 25, 80);
  EXPECT_EQ(e.cursor().row, 16);
  EXPECT_EQ(e.cursor().col, 32);
  EXPECT_LE(first.size(), con::frame_bytes_max);

  EXPECT_EQ(frame(), "") << "nothing changed";
  s.dirty = true;
  EXPECT_EQ(frame(), "") << "marked changed, but every cell is as shown";
}

TEST_F(FrameTest, OneChangedCellIsAMoveColoursAndItsGlyph) {
  frame();  // everything light grey on black, cursor home
  cell_at(s, 10, 5) = 0x1E << 8 | 0xC9;
  s.dirty = true;
  EXPECT_EQ(frame(), "\x1b[?25l\x1b[5;10H\x1b[93;44m\xE2\x95\x94\x1b[1;1H\x1b[?25h");
}

TEST_F(FrameTest, ARunNeedsOneMoveAndSharedColoursAreNotRepeated) {
  frame();
  cell_at(s, 3, 2) = 0x4F << 8 | 'a';
  cell_at(s, 4, 2) = 0x4F << 8 | 'b';
  cell_at(s, 5, 2) = 0x07 << 8 | 'c';
  cell_at(s, 9, 2) = 0x07 << 8 | 'd';  // after unchanged cells: one move, same colours
  s.dirty = true;
  EXPECT_EQ(frame(), "\x1b[?25l\x1b[2;3H\x1b[97;41mab\x1b[37;40mc\x1b[2;9Hd\x1b[1;1H\x1b[?25h");
}

// The cursor is hidden and shown with the entry's own strings; an entry without them
// (vt100) gets no cursor-visibility sequence at all.
TEST_F(FrameTest, CursorIsHiddenWithTheEntrysStringsOrNotAtAll) {
  static con::frame_style style;
  for (const auto& [civis, cnorm] : {std::pair{"\x1b[?25l\x1b[?1c", "\x1b[?25h\x1b[?0c"}, std::pair{"", ""}}) {
    SCOPED_TRACE(cnorm[0] == '\0' ? "no civis" : "the linux console's");
    con::terminal_caps caps = con::xterm_caps("test");
    std::snprintf(caps.civis, sizeof caps.civis, "%s", civis);
    std::snprintf(caps.cnorm, sizeof caps.cnorm, "%s", cnorm);
    con::make_style(style, con::palette_kind::ansi_16, con::glyph_set::utf8, caps);
    view.style = &style;
    con::forget(view, con::screen_rows, con::screen_cols);
    con::reset(s);
    frame();
    cell_at(s, 10, 5) = 0x1E << 8 | 'A';
    s.dirty = true;
    EXPECT_EQ(frame(), std::string(civis) + "\x1b[5;10H\x1b[93;44mA\x1b[1;1H" + cnorm);
  }
}

TEST_F(FrameTest, CursorMoveAloneIsJustTheMove) {
  frame();
  s.x = 46;
  s.y = 13;
  EXPECT_EQ(frame(), "\x1b[13;46H");
  EXPECT_EQ(frame(), "");
}

TEST_F(FrameTest, ChangesAfterChangesAreShownRight) {
  fill_distinct();
  frame();
  Emulator e(25, 80);
  e.feed(out);
  // Scattered changes, including the last column of one row and the first of the next,
  // where the terminal's own wrap must not be relied on.
  for (int i = 0; i < 400; ++i) s.cells[(i * 37) % 2000] = static_cast<cell>((i % 128) << 8 | (i + 3) % 256);
  cell_at(s, 80, 3) = 0x1F << 8 | 'R';
  cell_at(s, 1, 4) = 0x2E << 8 | 'L';
  cell_at(s, 2, 4) = 0x2E << 8 | 'M';
  s.dirty = true;
  s.x = 80;
  s.y = 25;
  frame();
  e.feed(out);
  expect_shown(e, 25, 80);
  EXPECT_EQ(e.cursor().row, 24);
  EXPECT_EQ(e.cursor().col, 79);
}

TEST_F(FrameTest, SmallerTerminalShowsWhatFits) {
  con::forget(view, 10, 40);
  fill_distinct();
  s.x = 60;  // beyond the terminal: the cursor goes as near as it can
  s.y = 5;
  frame();
  Emulator e(10, 40);
  e.feed(out);
  expect_shown(e, 10, 40);
  EXPECT_EQ(e.cursor().row, 4);
  EXPECT_EQ(e.cursor().col, 39);
}

TEST_F(FrameTest, ForgettingTheTerminalRepaintsEverything) {
  fill_distinct();
  frame();
  con::forget(view, 25, 80);  // as after a resize
  Emulator e(25, 80);
  e.feed(out);  // nothing yet: a fresh terminal
  frame();
  e.feed(out);
  expect_shown(e, 25, 80);
}

TEST_F(FrameTest, EveryCharacterShowsAsItsGlyph) {
  for (int i = 0; i < 256; ++i) s.cells[i] = static_cast<cell>(0x07 << 8 | i);
  s.dirty = true;
  frame();
  Emulator e(25, 80);
  e.feed(out);
  expect_shown(e, 25, 80);
}

}  // namespace

namespace {

// The most a frame can cost per cell: 24-bit colours that change at every cell, a
// character-set switch at every cell (a line, then a letter) and a cursor move before
// each, since every other cell is left as it was. It fits the buffer and reads back right.
TEST(FrameBound, CostliestFrameFitsAndShowsRight) {
  static con::frame_style style;
  con::terminal_caps caps = con::xterm_caps("xterm");
  caps.alternate_charset = true;
  for (char c : std::string("jklmnqtuvwx")) caps.line_char[static_cast<int>(c)] = c;
  std::snprintf(caps.smacs, sizeof caps.smacs, "\x1b(0");
  std::snprintf(caps.rmacs, sizeof caps.rmacs, "\x1b(B");
  con::make_style(style, con::palette_kind::cga_24bit, con::glyph_set::alternate, caps);
  static con::screen s;
  con::reset(s);
  static con::terminal_view view;
  view.style = &style;
  con::forget(view, con::screen_rows, con::screen_cols);
  static con::byte_buffer out;
  out.clear();
  con::encode_frame(view, s, out);
  Emulator e(25, 80);
  e.feed(out);

  for (int i = 0; i < con::screen_rows * con::screen_cols; i += 2) {
    const int attr = (i / 2) % 2 == 0 ? 0x7F : 0x70;  // white, then black, on light grey
    s.cells[i] = static_cast<cell>(attr << 8 | ((i / 2) % 2 == 0 ? 0xC9 : 'A'));
  }
  s.dirty = true;
  out.clear();
  con::encode_frame(view, s, out);
  EXPECT_GT(out.length, std::size_t{con::screen_rows * con::screen_cols / 2 * 40}) << "not the costly frame meant";
  EXPECT_LE(out.length, con::frame_bytes_max);
  e.feed(out);
  for (int i = 0; i < con::screen_rows * con::screen_cols; ++i) {
    const int x = i % con::screen_cols + 1, y = i / con::screen_cols + 1;
    const char32_t want = i % 2 != 0 ? U' ' : (i / 2) % 2 == 0 ? U'\u250C' : U'A';
    ASSERT_EQ(e.at(x, y).chars[0], std::uint32_t{want}) << "(" << x << "," << y << ")";
  }
}

// A frame that would not fit is never cut short: the program stops with a message.
TEST(FrameBoundDeathTest, OverflowEndsLoudly) {
  static con::byte_buffer out;
  out.clear();
  static char filler[4096];
  EXPECT_DEATH(
      {
        for (std::size_t n = 0; n <= con::frame_bytes_max; n += sizeof filler) out.put(filler, sizeof filler);
      },
      "a frame is longer than its buffer");
}

}  // namespace

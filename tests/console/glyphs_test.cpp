// Glyphs by locale: the ASCII stand-ins, lines through the alternate character set, and
// whole frames in a codeset that is not UTF-8 as a terminal shows them.
#include "platform/console/glyphs.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/console/frame.h"
#include "tests/console/emulator.h"

namespace {

// A VT100-like entry: every line character is its own in the alternate set.
con::terminal_caps vt100_like(const char* smacs, const char* rmacs, const char* enacs) {
  con::terminal_caps caps = con::xterm_caps("test");
  caps.alternate_charset = true;
  for (char c : std::string("jklmnqtuvwx")) caps.line_char[static_cast<int>(c)] = c;
  std::snprintf(caps.smacs, sizeof caps.smacs, "%s", smacs);
  std::snprintf(caps.rmacs, sizeof caps.rmacs, "%s", rmacs);
  std::snprintf(caps.enacs, sizeof caps.enacs, "%s", enacs);
  return caps;
}

TEST(Glyphs, AsciiStandInsArePrintableAscii) {
  for (int ch = 0; ch < 256; ++ch) {
    const char a = con::ascii_of_cp437(static_cast<std::uint8_t>(ch));
    ASSERT_TRUE(a >= 0x20 && a < 0x7F) << "character 0x" << std::hex << ch;
    if (ch >= 0x20 && ch < 0x7F) {
      ASSERT_EQ(a, ch);
    }
  }
  const struct {
    std::uint8_t ch;
    char a;
  } cases[] = {{0x00, ' '}, {0xC9, '+'}, {0xBB, '+'}, {0xCD, '-'}, {0xC4, '-'}, {0xBA, '|'}, {0xB3, '|'},
               {0xCE, '+'}, {0x82, 'e'}, {0x8E, 'A'}, {0x9A, 'U'}, {0xA5, 'N'}, {0xDB, '#'}, {0xF8, 'o'},
               {0xFF, ' '}, {0x10, '>'}, {0x7F, '?'}};
  for (const auto& c : cases) EXPECT_EQ(con::ascii_of_cp437(c.ch), c.a) << "character 0x" << std::hex << int{c.ch};
}

TEST(Glyphs, LinesGoThroughTheAlternateSetWhereTheTerminalHasThem) {
  con::terminal_caps caps = vt100_like("\x1b(0", "\x1b(B", "");
  caps.line_char[static_cast<int>('n')] = 0;  // no crossing in this entry
  con::glyph_table table;
  con::build_glyphs(table, con::glyph_set::alternate, caps);
  const struct {
    std::uint8_t ch;
    char byte;
    bool alternate;
  } cases[] = {{0xC9, 'l', true}, {0xDA, 'l', true}, {0xBB, 'k', true}, {0xBC, 'j', true}, {0xC8, 'm', true},
               {0xCD, 'q', true}, {0xBA, 'x', true}, {0xB9, 'u', true}, {0xCC, 't', true}, {0xCA, 'v', true},
               {0xCB, 'w', true}, {0xCE, '+', false}, {0xC5, '+', false}, {'A', 'A', false}, {0x82, 'e', false},
               {0xB0, '.', false}};
  for (const auto& c : cases) {
    const con::glyph& g = table.of[c.ch];
    EXPECT_EQ(std::string(g.bytes, g.length), std::string(1, c.byte)) << "character 0x" << std::hex << int{c.ch};
    EXPECT_EQ(g.alternate, c.alternate) << "character 0x" << std::hex << int{c.ch};
  }
  con::build_glyphs(table, con::glyph_set::ascii, caps);
  for (int ch = 0; ch < 256; ++ch) ASSERT_FALSE(table.of[ch].alternate);
  EXPECT_EQ(table.of[0xC9].bytes[0], '+');
}

// A window frame in a codeset that is not UTF-8: no byte past 0x7F, the lines inside one
// switch into the alternate set and out again, and a terminal shows them as lines.
TEST(Glyphs, FrameInTheAlternateSetShowsLinesWithAsciiBytesOnly) {
  struct Case {
    const char* label;
    con::terminal_caps caps;
  } cases[] = {
      {"xterm", vt100_like("\x1b(0", "\x1b(B", "")},
      {"screen", vt100_like("\x0e", "\x0f", "\x1b(B\x1b)0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    static con::frame_style style;
    con::make_style(style, con::palette_kind::ansi_16, con::glyph_set::alternate, c.caps);
    static con::screen s;
    con::reset(s);
    static con::terminal_view view;
    view.style = &style;
    con::forget(view, 25, 80);
    const con::cell frame[] = {0xC9, 0xCD, 0xCD, 'A', 0xCD, 0xBB};
    for (int x = 1; x <= 6; ++x) con::cell_at(s, x, 1) = static_cast<con::cell>(0x74 << 8 | frame[x - 1]);
    con::cell_at(s, 7, 1) = 0x74 << 8 | 0x82;
    s.dirty = true;
    static con::byte_buffer out;
    out.clear();
    con::encode_frame(view, s, out);
    const std::string bytes(out.data, out.length);
    for (unsigned char b : bytes) ASSERT_LT(b, 0x80) << "a byte past 0x7F";
    const std::string smacs = c.caps.smacs, rmacs = c.caps.rmacs;
    EXPECT_NE(bytes.find(smacs + "lqq" + rmacs + "A" + smacs + "qk" + rmacs + "e"), std::string::npos);
    EXPECT_EQ(bytes.find(c.caps.enacs), c.caps.enacs[0] ? bytes.find("\x1b[2J") + 4 : 0) << "enabled once, after the clear";

    Emulator e(25, 80);
    e.feed(out);
    EXPECT_EQ(e.text(1, 1, 7), U"┌──A─┐e");
  }
}

}  // namespace

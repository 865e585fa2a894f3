// The terminal's description and the palettes chosen from it: what terminfo entries give,
// which palette the user's settings select, and the exact sequences of each palette.
#include "platform/console/palette.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/console/terminfo.h"

namespace {

std::string sequence(const con::colour_table& t, int attr) {
  return std::string(t.of[attr & 0x7F].bytes, t.of[attr & 0x7F].length);
}

TEST(Terminfo, EntriesGiveCursorAddressingColoursAndLineDrawing) {
  struct Case {
    const char* term;
    bool known, cup;
    int colours;
    bool alternate;
    const char* smacs;
    const char* civis;  // and cnorm, with padding left out; "" for none
    const char* cnorm;
  } cases[] = {
      {"xterm-256color", true, true, 256, true, "\x1b(0", "\x1b[?25l", "\x1b[?12l\x1b[?25h"},
      {"xterm-16color", true, true, 16, true, "\x1b(0", "\x1b[?25l", "\x1b[?12l\x1b[?25h"},
      // xterm, screen and tmux say 8 but take the bright colours 90-97.
      {"xterm", true, true, 16, true, "\x1b(0", "\x1b[?25l", "\x1b[?12l\x1b[?25h"},
      {"screen", true, true, 16, true, "\x0e", "\x1b[?25l", "\x1b[34h\x1b[?25h"},
      {"tmux", true, true, 16, true, "\x0e", "\x1b[?25l", "\x1b[34h\x1b[?25h"},
      {"linux", true, true, 8, true, "\x0e", "\x1b[?25l\x1b[?1c", "\x1b[?25h\x1b[?0c"},
      // No civis: the cursor is never hidden.
      {"vt100", true, true, 0, true, "\x0e", "", ""},
      {"vt220", true, true, 0, true, "\x1b(0", "\x1b[?25l", "\x1b[?25h"},
      {"dumb", true, false, 0, false, "", "", ""},
      // Unknown or unset: today's xterm output.
      {"no-such-terminal-anywhere", false, true, 16, false, "", "\x1b[?25l", "\x1b[?25h"},
      {"", false, true, 16, false, "", "\x1b[?25l", "\x1b[?25h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term);
    const con::terminal_caps caps = con::read_terminal_caps(c.term, -1);
    EXPECT_STREQ(caps.term, c.term);
    EXPECT_EQ(caps.known, c.known);
    EXPECT_EQ(caps.cursor_addressing, c.cup);
    EXPECT_EQ(caps.colours, c.colours);
    EXPECT_TRUE(caps.ansi_colours);
    EXPECT_EQ(caps.alternate_charset, c.alternate);
    EXPECT_STREQ(caps.smacs, c.smacs);
    EXPECT_STREQ(caps.civis, c.civis);
    EXPECT_STREQ(caps.cnorm, c.cnorm);
    if (c.alternate) {
      EXPECT_EQ(caps.line_char[static_cast<int>('q')], 'q') << "horizontal line";
      EXPECT_EQ(caps.line_char[static_cast<int>('l')], 'l') << "upper left corner";
    }
  }
}

TEST(Palette, ChoiceFollowsTheTerminalAndTheUsersSettings) {
  using con::palette_kind;
  struct Case {
    int colours;
    const char* palette;
    const char* no_color;
    const char* colorterm;
    palette_kind want;
  } cases[] = {
      {256, nullptr, nullptr, nullptr, palette_kind::cga_256},
      {256, nullptr, nullptr, "truecolor", palette_kind::cga_24bit},
      {16, nullptr, nullptr, "24bit", palette_kind::cga_24bit},
      {256, nullptr, nullptr, "yes", palette_kind::cga_256},
      {16, nullptr, nullptr, nullptr, palette_kind::ansi_16},
      {8, nullptr, nullptr, nullptr, palette_kind::ansi_8},
      {0, nullptr, nullptr, nullptr, palette_kind::mono},
      {0, nullptr, nullptr, "truecolor", palette_kind::mono},
      {256, nullptr, "1", "truecolor", palette_kind::mono},
      {256, nullptr, "", nullptr, palette_kind::cga_256},  // set but empty: ignored
      // BRAVEL_PALETTE wins over everything else.
      {256, "ansi", nullptr, "truecolor", palette_kind::ansi_16},
      {8, "ansi", nullptr, nullptr, palette_kind::ansi_8},
      {16, "cga", nullptr, nullptr, palette_kind::cga_256},
      {16, "cga", "1", "truecolor", palette_kind::cga_24bit},
      {256, "mono", nullptr, nullptr, palette_kind::mono},
      {256, "CGA", nullptr, nullptr, palette_kind::cga_256},  // not a palette name: automatic
      {16, "", "1", nullptr, palette_kind::mono},
      // contrast at the terminal's own depth, NO_COLOR or not.
      {256, "contrast", nullptr, "truecolor", palette_kind::contrast_24bit},
      {256, "contrast", "1", nullptr, palette_kind::contrast_256},
      {16, "contrast", nullptr, nullptr, palette_kind::contrast_16},
      {8, "contrast", nullptr, nullptr, palette_kind::contrast_8},
      {0, "contrast", nullptr, "truecolor", palette_kind::mono},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours, BRAVEL_PALETTE=" + (c.palette ? c.palette : "(unset)") +
                 " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)") +
                 " COLORTERM=" + (c.colorterm ? c.colorterm : "(unset)"));
    con::terminal_caps caps = con::xterm_caps("test");
    caps.colours = c.colours;
    EXPECT_EQ(con::choose_palette(caps, c.palette, c.no_color, c.colorterm), c.want);
  }
}

// Only the four names are palettes; unset and empty mean the automatic choice.
TEST(Palette, KnownNames) {
  for (const char* name : {"cga", "ansi", "mono", "contrast", "", static_cast<const char*>(nullptr)})
    EXPECT_TRUE(con::known_palette_name(name)) << (name ? name : "(unset)");
  for (const char* name : {"bogus", "MONO", "Cga", "contrast ", "ansi16"}) EXPECT_FALSE(con::known_palette_name(name)) << name;
}

TEST(Palette, NearestOfTheCubeAndGreyRampForEveryCgaColour) {
  const int want[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  for (int colour = 0; colour < 16; ++colour) {
    const long rgb = con::cga_rgb(colour);
    EXPECT_EQ(con::nearest_256(static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF)),
              want[colour])
        << "CGA colour " << colour;
  }
}

TEST(Palette, SequencesOfEachPalette) {
  using con::palette_kind;
  struct Case {
    palette_kind kind;
    const char* white_on_grey;  // 0x7F, the labels
    const char* cyan_on_black;  // 0x03, the screen at start
    const char* red_on_grey;    // 0xF4: message windows, with the blink bit, which is never shown
  } cases[] = {
      // The labels in dark grey and the cyan in its bright form, which read under every
      // theme (contrast_test.cpp).
      {palette_kind::ansi_16, "\x1b[90;47m", "\x1b[96;40m", "\x1b[31;47m"},
      {palette_kind::ansi_8, "\x1b[0;1;30;47m", "\x1b[0;1;36;40m", "\x1b[0;31;47m"},
      {palette_kind::cga_256, "\x1b[38;5;231;48;5;248m", "\x1b[38;5;37;48;5;16m", "\x1b[38;5;124;48;5;248m"},
      {palette_kind::cga_24bit, "\x1b[38;2;255;255;255;48;2;170;170;170m", "\x1b[38;2;0;170;170;48;2;0;0;0m",
       "\x1b[38;2;170;0;0;48;2;170;170;170m"},
      {palette_kind::mono, "\x1b[0;1;7m", "\x1b[0m", "\x1b[0;7m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    con::colour_table table;
    con::build_colours(table, c.kind, con::xterm_caps("xterm"));
    EXPECT_EQ(sequence(table, 0x7F), c.white_on_grey);
    EXPECT_EQ(sequence(table, 0x03), c.cyan_on_black);
    EXPECT_EQ(sequence(table, 0xF4), c.red_on_grey);
  }
}

// An entry whose colour strings are not ANSI SGR: its own strings are sent, after a reset
// that also clears the bold of a bright foreground on 8 colours.
TEST(Palette, EntriesOwnColourStringsWhereTheyAreNotAnsi) {
  con::terminal_caps caps = con::xterm_caps("odd");
  caps.ansi_colours = false;
  caps.colours = 8;
  for (int i = 0; i < 8; ++i) {
    std::snprintf(caps.foreground[i], sizeof caps.foreground[i], "<f%d>", i);
    std::snprintf(caps.background[i], sizeof caps.background[i], "<b%d>", i);
  }
  con::colour_table table;
  con::build_colours(table, con::palette_kind::ansi_8, caps);
  EXPECT_EQ(sequence(table, 0x1E), "\x1b[0;1m<f3><b4>") << "yellow on blue";
  EXPECT_EQ(sequence(table, 0x70), "\x1b[0m<f0><b7>") << "black on light grey";
  EXPECT_EQ(sequence(table, 0x7F), "\x1b[0;1m<f0><b7>") << "the labels, dark grey on light grey";
  // 16 colours: the contrast palette's bright white background has no string of the
  // entry's, so the light grey stays and the text on it is chosen for that.
  caps.colours = 16;
  for (int i = 8; i < 16; ++i) std::snprintf(caps.foreground[i], sizeof caps.foreground[i], "<F%d>", i);
  con::build_colours(table, con::palette_kind::contrast_16, caps);
  EXPECT_EQ(sequence(table, 0x79), "\x1b[0m<f0><b7>");
}

TEST(Palette, NoSequenceIsLongerThanItsBound) {
  con::terminal_caps caps = con::xterm_caps("long");
  caps.ansi_colours = false;
  for (auto& s : caps.foreground) std::memset(s, 'f', sizeof s - 1);
  for (auto& s : caps.background) std::memset(s, 'b', sizeof s - 1);
  for (auto kind : {con::palette_kind::cga_24bit, con::palette_kind::cga_256, con::palette_kind::ansi_16,
                    con::palette_kind::ansi_8, con::palette_kind::contrast_24bit, con::palette_kind::contrast_256,
                    con::palette_kind::contrast_16, con::palette_kind::contrast_8, con::palette_kind::mono}) {
    con::colour_table table;
    con::build_colours(table, kind, caps);
    for (int attr = 0; attr < 128; ++attr) {
      const std::string s = sequence(table, attr);
      ASSERT_LT(s.size(), con::colour_sequence_max);
      ASSERT_EQ(s.size(), std::strlen(table.of[attr].bytes)) << "cut short";
    }
  }
}

}  // namespace

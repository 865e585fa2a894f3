// The per-locale glyph columns of code page 437.
#include "platform/console/glyphs.h"


namespace con {

namespace {

// The VT100 line-drawing character of each box-drawing character 0xB3..0xDA; double
// lines get the single line of the same shape, the alternate set has no other.
constexpr char vt100_line_of[] =
    "xuuukkuxkjjjk"     // 0xB3..0xBF
    "mvwtqnttmlvwtqnv"  // 0xC0..0xCF
    "vwwmmllnnjl";      // 0xD0..0xDA
static_assert(sizeof vt100_line_of - 1 == 0xDA - 0xB3 + 1, "one line character for each of 0xB3..0xDA");

bool is_line(std::uint8_t ch) { return ch >= 0xB3 && ch <= 0xDA; }

char ascii_of_line(char vt100) { return vt100 == 'x' ? '|' : vt100 == 'q' ? '-' : '+'; }

// Nearest ASCII of the characters that are neither ASCII nor lines.
constexpr char ascii_of_low[] = "\?\?\?\?\?\?*\?o\?\?\?\?\?*><|!\?\?-|^v><\?-^v";  // 0x01..0x1F
static_assert(sizeof ascii_of_low - 1 == 0x1F, "0x01..0x1F");
constexpr char ascii_of_high[] =
    "CueaaaaceeeiiiAA"  // 0x80
    "EaAooouuyOUcLYPf"  // 0x90
    "aiounNao?--\?\?!<>"  // 0xA0
    ".:#";              // 0xB0..0xB2 (shades)
static_assert(sizeof ascii_of_high - 1 == 0xB3 - 0x80, "0x80..0xB2");
constexpr char ascii_of_top[] =
    "#####"             // 0xDB..0xDF (blocks)
    "aBGpSsutFOOd?fen"  // 0xE0 (Greek letters and mathematics)
    "=+><||/~o..vn2# ";  // 0xF0
static_assert(sizeof ascii_of_top - 1 == 0xFF - 0xDB + 1, "0xDB..0xFF");

glyph one_byte(char c) {
  glyph g{};
  g.bytes[0] = c;
  g.length = 1;
  return g;
}

}  // namespace

char ascii_of_cp437(std::uint8_t ch) {
  if (ch == 0) return ' ';
  if (ch < 0x20) return ascii_of_low[ch - 1];
  if (ch < 0x7F) return static_cast<char>(ch);
  if (ch == 0x7F) return '?';
  if (ch < 0xB3) return ascii_of_high[ch - 0x80];
  if (is_line(ch)) return ascii_of_line(vt100_line_of[ch - 0xB3]);
  return ascii_of_top[ch - 0xDB];
}

void build_glyphs(glyph_table& table, glyph_set set, const terminal_caps& caps) {
  for (int i = 0; i < 256; ++i) {
    const auto ch = static_cast<std::uint8_t>(i);
    glyph& g = table.of[i];
    if (set == glyph_set::utf8) {
      g = cp437_glyph(ch);
      continue;
    }
    g = one_byte(ascii_of_cp437(ch));
    if (set == glyph_set::alternate && caps.alternate_charset && is_line(ch)) {
      const char own = caps.line_char[static_cast<unsigned char>(vt100_line_of[ch - 0xB3])];
      if (own != 0) {
        g = one_byte(own);
        g.alternate = true;
      }
    }
  }
}

}  // namespace con

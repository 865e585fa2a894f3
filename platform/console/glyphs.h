// How the code page 437 characters of the cells reach the terminal in the user's locale:
// as UTF-8, or in any other codeset as ASCII, with the lines and corners of the frames
// drawn through the terminal's alternate character set where it has one.
#pragma once

#include <cstdint>

#include "platform/console/cp437.h"
#include "platform/console/terminfo.h"

namespace con {

enum class glyph_set {
  utf8,       // the Unicode glyph of every character
  alternate,  // ASCII, lines and corners through the alternate character set
  ascii,      // ASCII only: lines as '-' and '|', corners and crossings as '+'
};

// One column per character set: the bytes of each cell's character, ready to send.
// A glyph marked alternate is sent between the entry's smacs and rmacs.
struct glyph_table {
  glyph of[256];
};

// The nearest printable ASCII character of a code page 437 character ('?' when there
// is none); the same character for 0x20..0x7E.
char ascii_of_cp437(std::uint8_t ch);

// The glyphs for set; alternate uses caps.line_char, and falls back to ASCII for a line
// the terminal has no glyph for.
void build_glyphs(glyph_table& table, glyph_set set, const terminal_caps& caps);

}  // namespace con

// Code page 437, the character set of the screen cells, and the Unicode glyphs that show
// it on a UTF-8 terminal.
#pragma once

#include <cstdint>

namespace con {

// The Unicode code point shown for a cell's character. The control codes 0x01..0x1F and
// 0x7F have glyphs of their own (0x01 is U+263A); 0x00 is shown as a blank. No character
// maps to a C0 or C1 control, so nothing in a cell can steer the terminal.
char32_t cp437_to_unicode(std::uint8_t ch);

// The same glyph as UTF-8, ready to send: 1 to 3 bytes. alternate: the bytes are meant
// for the terminal's alternate character set (never for UTF-8 glyphs).
struct glyph {
  char bytes[3];
  std::uint8_t length;
  bool alternate;
};
const glyph& cp437_glyph(std::uint8_t ch);

// The code page 437 character shown as code point u, or 0 when there is none. The
// blank and 0x00 both show as U+0020; the blank is the one returned.
std::uint8_t unicode_to_cp437(char32_t u);

// UTF-8 of one code point (at most U+FFFF here is all the table needs, but any valid
// code point is encoded); returns the number of bytes, 0 for an invalid code point.
int utf8_encode(char32_t u, char* out);

}  // namespace con

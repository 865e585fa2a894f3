// The colours of the 16 CGA attributes on the user's terminal: one SGR sequence per
// attribute, chosen once at start, so that drawing a cell costs one table lookup.
#pragma once

#include <cstddef>

#include "platform/console/terminfo.h"

namespace con {

enum class palette_kind {
  cga_24bit,  // the CGA palette's own RGB values as direct colours
  cga_256,    // the nearest colours of the 256-colour cube and grey ramp
  ansi_16,    // the terminal's 16 ANSI colours (its theme's), each pair readable
  ansi_8,     // 8 ANSI colours, bright foregrounds as bold, each pair readable
  // The same hues with every pair at 4.5 (WCAG AA) or more, at each depth.
  contrast_24bit,
  contrast_256,
  contrast_16,
  contrast_8,
  mono,  // no colour: reverse video on light backgrounds, bold for bright text
};

// The longest sequence any palette makes: a 24-bit foreground and background
// ("\x1b[38;2;255;255;255;48;2;255;255;255m", 36 bytes), or an entry's own colour
// strings with the attribute reset and bold in front of them.
constexpr std::size_t colour_sequence_max = 4 + 2 + 2 * capability_max;

struct colour_sequence {
  char bytes[colour_sequence_max];
  unsigned char length;
};

struct colour_table {
  palette_kind kind;
  colour_sequence of[128];  // by attribute without the blink bit
};

// What the user's settings ask for. palette: BRAVEL_PALETTE (cga, ansi, mono or
// contrast; any other value is the automatic choice); no_color: NO_COLOR is set and
// not empty; colorterm: COLORTERM. nullptr stands for unset.
palette_kind choose_palette(const terminal_caps& caps, const char* palette, const char* no_color,
                            const char* colorterm);
// BRAVEL_PALETTE names a palette, or is unset or empty.
bool known_palette_name(const char* palette);

// The sequences of kind; the 16- and 8-colour ones use the entry's colour strings when
// they are not the ANSI ones.
//
// On 16 and 8 colours the terminal's theme decides what the user sees, so each attribute
// is measured under two common themes (contrast.h): it keeps its own colours when its
// text reads there at least as well as on the CGA itself (and at 4.5 wherever the CGA
// reaches that), else its foreground takes the first that does of the same colour's
// other intensity, dark grey, black, white and light grey. The contrast palettes ask
// 4.5 of every pair: on 16 colours the windows' light grey becomes bright white, under
// which the themes' blue and red reach it; in 24-bit and 256 colours light grey becomes
// #D0D0D0 and a foreground that falls short is darkened (or, on a dark background,
// lightened) in its own hue until it reaches it.
void build_colours(colour_table& table, palette_kind kind, const terminal_caps& caps);

// The 256-colour index nearest to the RGB colour (cube 16..231 and grey ramp 232..255;
// the first 16 are left out, as the user's theme changes them).
int nearest_256(int r, int g, int b);
// The RGB value of a 256-colour index from 16 on, as 0xRRGGBB.
long rgb_of_256(int index);

// The CGA palette's RGB value of colour 0..15, as 0xRRGGBB.
long cga_rgb(int colour);

}  // namespace con

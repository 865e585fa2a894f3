// How well text reads on its background, as WCAG 2 measures it, and the 16 colours of the
// two themes that the 16- and 8-colour palettes are chosen under, since the program
// cannot know the user's: xterm's own, and Tango (GNOME Terminal and other VTE
// terminals).
#pragma once

namespace con {

// Relative luminance of the sRGB colour 0xRRGGBB: 0 for black to 1 for white.
double relative_luminance(long rgb);

// (lighter + 0.05) / (darker + 0.05): 1 for two equal colours, 21 for black on white.
double contrast_ratio(long a, long b);

// The themes' colours in ANSI order: black, red, green, yellow, blue, magenta, cyan,
// white, then their bright forms.
extern const long xterm_theme[16];
extern const long tango_theme[16];

// What WCAG AA asks of text.
constexpr double aa_contrast = 4.5;

}  // namespace con

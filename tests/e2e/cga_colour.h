// The program's colours read back from a terminal: whichever way a colour was sent (one
// of the 16 ANSI colours, an index of the 256-colour palette, or 24-bit RGB), the CGA
// colour it stands for, so that a screen check compares attribute bytes.
#pragma once

#include <cstdlib>

namespace e2e {

// Colour values that are not one of the 16 CGA colours.
inline constexpr int kDefaultColour = -1;  // the terminal's default colour (SGR 39 / 49 / 0)
inline constexpr int kOtherColour = -2;    // a colour that is none of the 16

struct Rgb {
  int r, g, b;
};

// The CGA palette: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey, 8..15 their bright forms.
inline constexpr Rgb kCgaRgb[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// How far (in each channel) a colour may lie from a CGA colour and still be taken for
// it. The 256-colour palette's nearest entries lie at most 10 off (0x55 is shown as 95),
// while two CGA colours differ by 0x55 at least in one channel.
inline constexpr int kCgaNear = 12;

// The CGA colour an RGB value stands for, or kOtherColour when none is near enough.
inline int cga_of_rgb(Rgb c) {
  for (int i = 0; i < 16; ++i) {
    const Rgb& p = kCgaRgb[i];
    if (std::abs(c.r - p.r) <= kCgaNear && std::abs(c.g - p.g) <= kCgaNear && std::abs(c.b - p.b) <= kCgaNear)
      return i;
  }
  return kOtherColour;
}

// xterm's RGB for the entries 16..255 of its palette: a 6 x 6 x 6 cube, then 24 greys.
inline Rgb xterm_rgb(int index) {
  if (index >= 232) {
    int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
  }
  static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
  int i = index - 16;
  return {level[i / 36], level[i / 6 % 6], level[i % 6]};
}

// The CGA colour of a palette index: 0..15 are the ANSI colours, in the order red before
// blue (the three colour bits reversed from CGA's, brightness kept); 16..255 stand for
// the CGA colour their RGB value is near, if any.
inline int cga_of_index(int index) {
  if (index < 0 || index > 255) return kOtherColour;
  if (index < 16) {
    static constexpr int ansi_to_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return ansi_to_cga[index & 7] | (index & 8);
  }
  return cga_of_rgb(xterm_rgb(index));
}

}  // namespace e2e

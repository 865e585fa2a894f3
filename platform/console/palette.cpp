// The palettes: CGA attribute to SGR sequence, built once.
#include "platform/console/palette.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console/contrast.h"

namespace con {

namespace {

constexpr long cga_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// CGA numbers its colours blue = 1, red = 4; ANSI the other way round.
constexpr int ansi_of_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int cube_level[6] = {0, 95, 135, 175, 215, 255};

int red(long rgb) { return static_cast<int>(rgb >> 16 & 0xFF); }
int green(long rgb) { return static_cast<int>(rgb >> 8 & 0xFF); }
int blue(long rgb) { return static_cast<int>(rgb & 0xFF); }

long distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  const long dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  return dr * dr + dg * dg + db * db;
}

bool says_truecolor(const char* colorterm) {
  return colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

// A background light enough that text on it reads as dark on light: green, cyan,
// brown and light grey.
bool light_background(int bg) {
  const long rgb = cga_palette[bg];
  return red(rgb) * 299 + green(rgb) * 587 + blue(rgb) * 114 >= 85 * 1000;
}

void set(colour_sequence& seq, const char* format, auto... values) {
  const int n = std::snprintf(seq.bytes, sizeof seq.bytes, format, values...);
  seq.length = static_cast<unsigned char>(n > 0 ? n : 0);
}

// The entry's own strings after a reset (and bold for a bright foreground on 8 colours).
void set_from_entry(colour_sequence& seq, const terminal_caps& caps, int fg, int bg, bool bold) {
  set(seq, "%s%s%s", bold ? "\x1b[0;1m" : "\x1b[0m", caps.foreground[fg], caps.background[bg]);
}

// Colours by ANSI number (8..15 the bright ones, which 8-colour terminals show for bold).
int ansi(int cga_colour) { return ansi_of_cga[cga_colour & 7] + (cga_colour & 8); }

void set_ansi_16(colour_sequence& seq, const terminal_caps& caps, int fg, int bg) {
  if (caps.ansi_colours) {
    set(seq, "\x1b[%d;%dm", fg < 8 ? 30 + fg : 90 + fg - 8, bg < 8 ? 40 + bg : 100 + bg - 8);
  } else {
    set_from_entry(seq, caps, fg, bg & 7, false);
  }
}

void set_ansi_8(colour_sequence& seq, const terminal_caps& caps, int fg, int bg) {
  const bool bold = fg >= 8;
  if (caps.ansi_colours) {
    set(seq, bold ? "\x1b[0;1;%d;%dm" : "\x1b[0;%d;%dm", 30 + (fg & 7), 40 + (bg & 7));
  } else {
    set_from_entry(seq, caps, fg & 7, bg & 7, bold);
  }
}

// How ANSI colour fg reads on ANSI colour bg where the theme is unknown: the worse of
// the two themes.
double theme_contrast(int fg, int bg) {
  return std::min(contrast_ratio(xterm_theme[fg], xterm_theme[bg]), contrast_ratio(tango_theme[fg], tango_theme[bg]));
}

// The ANSI foreground for CGA colour fg on ANSI background bg: the colour itself when it
// reads well enough there, else the first that does of its other intensity, dark grey,
// black, white and light grey; when none does, the one that reads best.
int readable_foreground(int fg, int bg, double required) {
  const int candidates[] = {ansi(fg), ansi(fg ^ 8), 8, 0, 15, 7};
  int best = candidates[0];
  double best_ratio = 0;
  for (int c : candidates) {
    const double r = theme_contrast(c, bg);
    if (r >= required) return c;
    if (r > best_ratio) {
      best = c;
      best_ratio = r;
    }
  }
  return best;
}

// What the text of an attribute must reach on a terminal of 16 or 8 colours: what it has
// on the CGA, up to 4.5; 4.5 in the contrast palettes.
double required_contrast(int fg, int bg, bool contrast) {
  if (contrast) return aa_contrast;
  return std::min(contrast_ratio(cga_palette[fg], cga_palette[bg]), aa_contrast);
}

// The contrast palettes' backgrounds: the windows' light grey lighter, so that dark text
// on it keeps more of its colour.
long contrast_background(int bg) { return bg == 7 ? 0xD0D0D0 : cga_palette[bg]; }

bool darker_reads_better(long bg) { return contrast_ratio(0x000000, bg) >= contrast_ratio(0xFFFFFF, bg); }

// x (0 or more) to the nearest whole number, halves away from zero, as lround does,
// without the maths library.
long rounded(double x) {
  long whole = static_cast<long>(x);
  return x - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

// rgb moved a share t (0..1) of the way to black or to white.
long toward(long rgb, bool to_black, double t) {
  const auto move = [&](int c) {
    const double target = to_black ? 0.0 : 255.0;
    return rounded(c + (target - c) * t);
  };
  return move(red(rgb)) << 16 | move(green(rgb)) << 8 | move(blue(rgb));
}

// fg as it is if it reaches 4.5 on bg, else moved the least way towards black (or white,
// on a background where light text reads better) that does: its hue stays.
long lifted(long fg, long bg) {
  if (contrast_ratio(fg, bg) >= aa_contrast) return fg;
  const bool to_black = darker_reads_better(bg);
  double low = 0, high = 1;  // high always reaches 4.5: black or white itself does
  for (int i = 0; i < 40; ++i) {
    const double mid = (low + high) / 2;
    (contrast_ratio(toward(fg, to_black, mid), bg) >= aa_contrast ? high : low) = mid;
  }
  return toward(fg, to_black, high);
}

// -1, 0 or 1 for each pair of channels: colours that agree in it have the same hue
// family (a grey stays a grey, a red a red).
int channel_order(long rgb) {
  const auto sign = [](int a, int b) { return a < b ? 0 : a == b ? 1 : 2; };
  return sign(red(rgb), green(rgb)) * 9 + sign(green(rgb), blue(rgb)) * 3 + sign(red(rgb), blue(rgb));
}

// The 256-colour index of the same hue family nearest to fg that reaches 4.5 on the
// colour of index bg; black or white when none of the family does.
int lifted_256(long fg, int bg) {
  const long b = rgb_of_256(bg);
  int best = -1;
  long best_distance = 0;
  for (int i = 16; i < 256; ++i) {
    const long c = rgb_of_256(i);
    if (channel_order(c) != channel_order(fg) || contrast_ratio(c, b) < aa_contrast) continue;
    const long d = distance(red(c), green(c), blue(c), red(fg), green(fg), blue(fg));
    if (best < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  if (best >= 0) return best;
  return darker_reads_better(b) ? 16 : 231;
}

}  // namespace

long cga_rgb(int colour) { return cga_palette[colour & 15]; }

long rgb_of_256(int index) {
  if (index >= 232) {
    const long grey = 8 + 10 * (index - 232);
    return grey << 16 | grey << 8 | grey;
  }
  const int i = index - 16;
  return static_cast<long>(cube_level[i / 36]) << 16 | cube_level[i / 6 % 6] << 8 | cube_level[i % 6];
}

int nearest_256(int r, int g, int b) {
  int best = 16;
  long best_distance = -1;
  for (int i = 0; i < 216; ++i) {
    const long d = distance(r, g, b, cube_level[i / 36], cube_level[i / 6 % 6], cube_level[i % 6]);
    if (best_distance < 0 || d < best_distance) {
      best = 16 + i;
      best_distance = d;
    }
  }
  for (int i = 0; i < 24; ++i) {
    const int grey = 8 + 10 * i;
    const long d = distance(r, g, b, grey, grey, grey);
    if (d < best_distance) {
      best = 232 + i;
      best_distance = d;
    }
  }
  return best;
}

palette_kind choose_palette(const terminal_caps& caps, const char* palette, const char* no_color,
                            const char* colorterm) {
  const bool truecolor = says_truecolor(colorterm);
  if (palette != nullptr) {
    if (std::strcmp(palette, "cga") == 0) return truecolor ? palette_kind::cga_24bit : palette_kind::cga_256;
    if (std::strcmp(palette, "ansi") == 0) return caps.colours >= 16 ? palette_kind::ansi_16 : palette_kind::ansi_8;
    if (std::strcmp(palette, "mono") == 0) return palette_kind::mono;
    if (std::strcmp(palette, "contrast") == 0) {
      if (caps.colours <= 0) return palette_kind::mono;
      if (truecolor) return palette_kind::contrast_24bit;
      if (caps.colours >= 256) return palette_kind::contrast_256;
      return caps.colours >= 16 ? palette_kind::contrast_16 : palette_kind::contrast_8;
    }
  }
  if (no_color != nullptr && no_color[0] != '\0') return palette_kind::mono;
  if (caps.colours <= 0) return palette_kind::mono;
  if (truecolor) return palette_kind::cga_24bit;
  if (caps.colours >= 256) return palette_kind::cga_256;
  if (caps.colours >= 16) return palette_kind::ansi_16;
  if (caps.colours >= 8) return palette_kind::ansi_8;
  return palette_kind::mono;
}

bool known_palette_name(const char* palette) {
  if (palette == nullptr || palette[0] == '\0') return true;
  for (const char* name : {"cga", "ansi", "mono", "contrast"})
    if (std::strcmp(palette, name) == 0) return true;
  return false;
}

void build_colours(colour_table& table, palette_kind kind, const terminal_caps& caps) {
  table.kind = kind;
  const bool contrast = kind == palette_kind::contrast_16 || kind == palette_kind::contrast_8;
  for (int attr = 0; attr < 128; ++attr) {
    colour_sequence& seq = table.of[attr];
    const int fg = attr & 0x0F;
    const int bg = attr >> 4 & 0x07;
    switch (kind) {
      case palette_kind::cga_24bit:
      case palette_kind::contrast_24bit: {
        const bool lift = kind == palette_kind::contrast_24bit;
        const long b = lift ? contrast_background(bg) : cga_palette[bg];
        const long f = lift ? lifted(cga_palette[fg], b) : cga_palette[fg];
        set(seq, "\x1b[38;2;%d;%d;%d;48;2;%d;%d;%dm", red(f), green(f), blue(f), red(b), green(b), blue(b));
        break;
      }
      case palette_kind::cga_256: {
        const long f = cga_palette[fg], b = cga_palette[bg];
        set(seq, "\x1b[38;5;%d;48;5;%dm", nearest_256(red(f), green(f), blue(f)), nearest_256(red(b), green(b), blue(b)));
        break;
      }
      case palette_kind::contrast_256: {
        const long b = contrast_background(bg);
        const int b_index = nearest_256(red(b), green(b), blue(b));
        set(seq, "\x1b[38;5;%d;48;5;%dm", lifted_256(lifted(cga_palette[fg], rgb_of_256(b_index)), b_index), b_index);
        break;
      }
      case palette_kind::ansi_16:
      case palette_kind::contrast_16: {
        // Bright backgrounds are SGR 100-107, which an entry's own strings do not give.
        const int b = contrast && bg == 7 && caps.ansi_colours ? 15 : ansi(bg);
        set_ansi_16(seq, caps, readable_foreground(fg, b, required_contrast(fg, bg, contrast)), b);
        break;
      }
      case palette_kind::ansi_8:
      case palette_kind::contrast_8: {
        const int b = ansi(bg);
        set_ansi_8(seq, caps, readable_foreground(fg, b, required_contrast(fg, bg, contrast)), b);
        break;
      }
      case palette_kind::mono: {
        const bool reverse = light_background(bg);
        const bool bright = (fg & 8) != 0;
        set(seq, "%s", bright ? (reverse ? "\x1b[0;1;7m" : "\x1b[0;1m") : (reverse ? "\x1b[0;7m" : "\x1b[0m"));
        break;
      }
    }
  }
}

}  // namespace con

// The palettes: CGA attribute to SGR sequence, built once.
#include "platform/console/palette.h"

#include <cstdio>
#include <cstring>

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

}  // namespace

long cga_rgb(int colour) { return cga_palette[colour & 15]; }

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
  }
  if (no_color != nullptr && no_color[0] != '\0') return palette_kind::mono;
  if (caps.colours <= 0) return palette_kind::mono;
  if (truecolor) return palette_kind::cga_24bit;
  if (caps.colours >= 256) return palette_kind::cga_256;
  if (caps.colours >= 16) return palette_kind::ansi_16;
  if (caps.colours >= 8) return palette_kind::ansi_8;
  return palette_kind::mono;
}

void build_colours(colour_table& table, palette_kind kind, const terminal_caps& caps) {
  table.kind = kind;
  for (int attr = 0; attr < 128; ++attr) {
    colour_sequence& seq = table.of[attr];
    const int fg = attr & 0x0F;
    const int bg = attr >> 4 & 0x07;
    const int ansi_fg = ansi_of_cga[fg & 7];
    const int ansi_bg = ansi_of_cga[bg];
    const bool bright = (fg & 8) != 0;
    switch (kind) {
      case palette_kind::cga_24bit: {
        const long f = cga_palette[fg], b = cga_palette[bg];
        set(seq, "\x1b[38;2;%d;%d;%d;48;2;%d;%d;%dm", red(f), green(f), blue(f), red(b), green(b), blue(b));
        break;
      }
      case palette_kind::cga_256: {
        const long f = cga_palette[fg], b = cga_palette[bg];
        set(seq, "\x1b[38;5;%d;48;5;%dm", nearest_256(red(f), green(f), blue(f)), nearest_256(red(b), green(b), blue(b)));
        break;
      }
      case palette_kind::ansi_16:
        if (caps.ansi_colours) {
          set(seq, "\x1b[%d;%dm", (bright ? 90 : 30) + ansi_fg, 40 + ansi_bg);
        } else {
          set_from_entry(seq, caps, ansi_fg + (bright ? 8 : 0), ansi_bg, false);
        }
        break;
      case palette_kind::ansi_8:
        if (caps.ansi_colours) {
          set(seq, bright ? "\x1b[0;1;%d;%dm" : "\x1b[0;%d;%dm", 30 + ansi_fg, 40 + ansi_bg);
        } else {
          set_from_entry(seq, caps, ansi_fg, ansi_bg, bright);
        }
        break;
      case palette_kind::mono: {
        const bool reverse = light_background(bg);
        set(seq, "%s", bright ? (reverse ? "\x1b[0;1;7m" : "\x1b[0;1m") : (reverse ? "\x1b[0;7m" : "\x1b[0m"));
        break;
      }
    }
  }
}

}  // namespace con

// How the screen's text reads in each palette: every attribute the screen draws text in,
// sent by each palette at each depth, decoded as a terminal would show it under xterm's
// and Tango's colours, and measured as WCAG 2 does. The table holds what each sends and
// the ratios it gets; the checks hold each to what it must reach.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console/linear_light.h"
#include "platform/console/palette.h"

namespace {

using con::palette_kind;

// The themes as their makers publish them, in ANSI order, bright ones last.
const char* const xterm[16] = {"000000", "cd0000", "00cd00", "cdcd00", "0000ee", "cd00cd", "00cdcd", "e5e5e5",
                               "7f7f7f", "ff0000", "00ff00", "ffff00", "5c5cff", "ff00ff", "00ffff", "ffffff"};
const char* const tango[16] = {"2e3436", "cc0000", "4e9a06", "c4a000", "3465a4", "75507b", "06989a", "d3d7cf",
                               "555753", "ef2929", "8ae234", "fce94f", "729fcf", "ad7fa8", "34e2e2", "eeeeec"};
// The CGA's own colours, by CGA number.
const char* const cga[16] = {"000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
                             "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff"};

struct rgb {
  double r, g, b;
};

rgb hex(const char* h) {
  const long v = std::stol(h, nullptr, 16);
  return {static_cast<double>(v >> 16 & 255), static_cast<double>(v >> 8 & 255), static_cast<double>(v & 255)};
}

// The 256-colour cube and grey ramp, as every terminal of 256 colours has them.
rgb of_256(int n) {
  if (n >= 232) {
    const double grey = 8 + 10 * (n - 232);
    return {grey, grey, grey};
  }
  const int level[6] = {0, 95, 135, 175, 215, 255};
  n -= 16;
  return {static_cast<double>(level[n / 36]), static_cast<double>(level[n / 6 % 6]), static_cast<double>(level[n % 6])};
}

double luminance(rgb c) {
  auto lin = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double ratio(rgb a, rgb b) {
  double la = luminance(a), lb = luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// The SGR parameters of a sequence ("\x1b[...m") as a terminal under theme shows them:
// 30-37 and 90-97, 40-47 and 100-107 from the theme, bold brightening 30-37 as terminals
// of 8 colours do, 38;5 / 48;5 from the cube, 38;2 / 48;2 as given.
struct shown {
  rgb fg, bg;
};
shown decode(const std::string& params, const char* const (&theme)[16]) {
  std::vector<int> p;
  std::stringstream in(params);
  for (std::string part; std::getline(in, part, ';');) p.push_back(std::stoi(part));
  int fg = -1, bg = -1;
  bool bold = false;
  shown s{hex(theme[7]), hex(theme[0])};
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 1) bold = true;
    if ((v == 38 || v == 48) && p[i + 1] == 5) {
      (v == 38 ? s.fg : s.bg) = of_256(p[i + 2]);
      i += 2;
    } else if (v == 38 || v == 48) {
      (v == 38 ? s.fg : s.bg) = {static_cast<double>(p[i + 2]), static_cast<double>(p[i + 3]),
                                 static_cast<double>(p[i + 4])};
      i += 4;
    } else if (v >= 30 && v <= 37) {
      fg = v - 30;
    } else if (v >= 90 && v <= 97) {
      fg = v - 90 + 8;
    } else if (v >= 40 && v <= 47) {
      bg = v - 40;
    } else if (v >= 100 && v <= 107) {
      bg = v - 100 + 8;
    }
  }
  if (fg >= 0) s.fg = hex(theme[fg < 8 && bold ? fg + 8 : fg]);
  if (bg >= 0) s.bg = hex(theme[bg]);
  return s;
}

std::string params_of(const con::colour_table& t, int attr) {
  const std::string s(t.of[attr].bytes, t.of[attr].length);
  EXPECT_EQ(s.substr(0, 2), "\x1b[");
  EXPECT_EQ(s.back(), 'm');
  return s.substr(2, s.size() - 3);
}

// Every attribute the screen shows text in.
struct drawn {
  int attr;
  const char* what;
};
const drawn screen_pairs[] = {
    {0x03, "the cleared screen (a typed path that runs past the window)"},
    {0x0F, "the answer to the overwrite question"},
    {0x70, "names, paths and counts"},
    {0x71, "the program-information window's frame and title"},
    {0x74, "message windows' and the question's frames and titles"},
    {0x79, "the filename and transfer windows' frames and titles, and the typed path"},
    {0x7F, "the labels"},
};

struct row {
  palette_kind kind;
  const char* name;
  const char* sent[7];  // by screen_pairs
  double xterm[7];      // the ratios under each theme (the same for direct colours)
  double tango[7];
};

// 0x03, 0x0F, 0x70, 0x71, 0x74, 0x79, 0x7F.
const row table[] = {
    {palette_kind::cga_24bit, "CGA, 24-bit",
     {"38;2;0;170;170;48;2;0;0;0", "38;2;255;255;255;48;2;0;0;0", "38;2;0;0;0;48;2;170;170;170",
      "38;2;0;0;170;48;2;170;170;170", "38;2;170;0;0;48;2;170;170;170", "38;2;85;85;255;48;2;170;170;170",
      "38;2;255;255;255;48;2;170;170;170"},
     {7.33, 21.00, 9.04, 5.72, 3.34, 2.19, 2.32},
     {7.33, 21.00, 9.04, 5.72, 3.34, 2.19, 2.32}},
    {palette_kind::cga_256, "CGA, 256 colours",
     {"38;5;37;48;5;16", "38;5;231;48;5;16", "38;5;16;48;5;248", "38;5;19;48;5;248", "38;5;124;48;5;248",
      "38;5;63;48;5;248", "38;5;231;48;5;248"},
     {7.75, 21.00, 8.83, 5.45, 3.13, 1.93, 2.38},
     {7.75, 21.00, 8.83, 5.45, 3.13, 1.93, 2.38}},
    {palette_kind::ansi_16, "16 colours",
     {"96;40", "97;40", "30;47", "30;47", "31;47", "34;47", "90;47"},
     {16.75, 21.00, 16.67, 16.67, 4.64, 7.46, 3.18},
     {7.90, 10.89, 8.67, 8.67, 4.03, 4.06, 5.01}},
    {palette_kind::ansi_8, "8 colours",
     {"0;1;36;40", "0;1;37;40", "0;30;47", "0;30;47", "0;31;47", "0;34;47", "0;1;30;47"},
     {16.75, 21.00, 16.67, 16.67, 4.64, 7.46, 3.18},
     {7.90, 10.89, 8.67, 8.67, 4.03, 4.06, 5.01}},
    {palette_kind::contrast_24bit, "contrast, 24-bit",
     {"38;2;0;170;170;48;2;0;0;0", "38;2;255;255;255;48;2;0;0;0", "38;2;0;0;0;48;2;208;208;208",
      "38;2;0;0;170;48;2;208;208;208", "38;2;170;0;0;48;2;208;208;208", "38;2;69;69;208;48;2;208;208;208",
      "38;2;89;89;89;48;2;208;208;208"},
     {7.33, 21.00, 13.62, 8.61, 5.03, 4.52, 4.54},
     {7.33, 21.00, 13.62, 8.61, 5.03, 4.52, 4.54}},
    {palette_kind::contrast_256, "contrast, 256 colours",
     {"38;5;37;48;5;16", "38;5;231;48;5;16", "38;5;16;48;5;252", "38;5;19;48;5;252", "38;5;124;48;5;252",
      "38;5;20;48;5;252", "38;5;240;48;5;252"},
     {7.75, 21.00, 13.62, 8.41, 4.82, 6.87, 4.61},
     {7.75, 21.00, 13.62, 8.41, 4.82, 6.87, 4.61}},
    {palette_kind::contrast_16, "contrast, 16 colours",
     {"96;40", "97;40", "30;107", "34;107", "31;107", "34;107", "30;107"},
     {16.75, 21.00, 21.00, 9.40, 5.84, 9.40, 21.00},
     {7.90, 10.89, 10.89, 5.10, 5.07, 5.10, 10.89}},
    // Under Tango only black reaches 4.5 on light grey, and 8 colours have no lighter
    // background: every text on the windows is black.
    {palette_kind::contrast_8, "contrast, 8 colours",
     {"0;1;36;40", "0;1;37;40", "0;30;47", "0;30;47", "0;30;47", "0;30;47", "0;30;47"},
     {16.75, 21.00, 16.67, 16.67, 16.67, 16.67, 16.67},
     {7.90, 10.89, 8.67, 8.67, 8.67, 8.67, 8.67}},
};

bool is_contrast(palette_kind k) {
  return k == palette_kind::contrast_24bit || k == palette_kind::contrast_256 || k == palette_kind::contrast_16 ||
         k == palette_kind::contrast_8;
}

TEST(Contrast, EveryPairTheScreenDrawsReadsAsItMustInEveryPalette) {
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    con::colour_table colours;
    con::build_colours(colours, r.kind, con::xterm_caps("xterm"));
    for (std::size_t i = 0; i < std::size(screen_pairs); ++i) {
      const drawn& d = screen_pairs[i];
      SCOPED_TRACE(d.what);
      const std::string sent = params_of(colours, d.attr);
      EXPECT_EQ(sent, r.sent[i]);
      const shown under_xterm = decode(sent, xterm), under_tango = decode(sent, tango);
      const double x = ratio(under_xterm.fg, under_xterm.bg), t = ratio(under_tango.fg, under_tango.bg);
      EXPECT_NEAR(x, r.xterm[i], 0.005) << "xterm";
      EXPECT_NEAR(t, r.tango[i], 0.005) << "Tango";
      const double on_cga = ratio(hex(cga[d.attr & 15]), hex(cga[d.attr >> 4 & 7]));
      if (is_contrast(r.kind)) {
        EXPECT_GE(std::min(x, t), 4.5) << "WCAG AA";
      } else if (r.kind == palette_kind::ansi_16 || r.kind == palette_kind::ansi_8) {
        // The theme's colours: never worse than the CGA's own, nor below AA where the
        // CGA reaches it.
        EXPECT_GE(std::min(x, t) + 0.005, std::min(on_cga, 4.5)) << "CGA " << on_cga;
      }
    }
  }
}

// The default 16 colours change only attributes whose text would read worse than on the
// CGA: others keep their own colours, bright white on blue or red among them.
TEST(Contrast, SixteenColoursKeepEveryAttributeThatReadsWell) {
  con::colour_table colours;
  con::build_colours(colours, palette_kind::ansi_16, con::xterm_caps("xterm"));
  const struct {
    int attr;
    const char* sent;
  } kept[] = {{0x1F, "97;44"}, {0x4F, "97;41"}, {0x07, "37;40"}, {0x1E, "93;44"}, {0x77, "37;47"}, {0x74, "31;47"}};
  for (const auto& k : kept) EXPECT_EQ(params_of(colours, k.attr), k.sent) << std::hex << k.attr;
}

// The table the program measures luminance with holds, for every channel value, what
// the formula gives through the maths library.
TEST(LinearLight, EveryChannelAsTheFormulaGivesIt) {
  for (int channel = 0; channel < 256; ++channel) {
    const double c = channel / 255.0;
    const double expected = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    EXPECT_EQ(con::linear_light[channel], expected) << "channel " << channel;
  }
}

}  // namespace

// The screen an end-to-end test expects, cell by cell with its attribute byte, and how it
// differs from what the terminal shows. A test paints the picture from the geometry a
// person should see (the cleared screen, a framed window, its texts) and compares all
// 2000 cells at once, so a stray cell anywhere on the screen is caught, not only the
// cells a test happens to look at.
#pragma once

#include <array>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/e2e/term.h"

namespace e2e {

// An inclusive rectangle of screen cells, 1-based.
struct Area {
  int left = 1;
  int top = 1;
  int right = 80;
  int bottom = 25;
  bool holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

inline constexpr Area kAllCells{};

struct Look {
  char32_t ch = U' ';
  int attr = 0x03;
  friend bool operator==(const Look&, const Look&) = default;
};

class Picture {
 public:
  static constexpr int cols = 80;
  static constexpr int rows = 25;

  // The program's cleared screen: blanks in cyan on black.
  Picture() = default;

  // What the terminal shows now.
  static Picture of(const Term& t) {
    Picture p;
    for (int y = 1; y <= rows; ++y)
      for (int x = 1; x <= cols; ++x) p.set(x, y, {t.ch(x, y), t.attr(x, y)});
    return p;
  }

  const Look& at(int x, int y) const { return cells_[index(x, y)]; }
  void set(int x, int y, Look l) { cells_[index(x, y)] = l; }

  // ASCII text from (x, y) along the row.
  void put(int x, int y, std::string_view text, int attr) {
    for (char c : text) set(x++, y, {static_cast<unsigned char>(c), attr});
  }

  // A double-line frame whose outer cells are r, its interior blanks, all in attr.
  void frame(Area r, int attr) {
    for (int y = r.top; y <= r.bottom; ++y) {
      for (int x = r.left; x <= r.right; ++x) {
        char32_t c = U' ';
        bool top = y == r.top, bottom = y == r.bottom, left = x == r.left, right = x == r.right;
        if (top && left) c = U'╔';
        else if (top && right) c = U'╗';
        else if (bottom && left) c = U'╚';
        else if (bottom && right) c = U'╝';
        else if (top || bottom) c = U'═';
        else if (left || right) c = U'║';
        set(x, y, {c, attr});
      }
    }
  }

  // The cells of r taken from another picture.
  void copy(const Picture& from, Area r) {
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) set(x, y, from.at(x, y));
  }

 private:
  static int index(int x, int y) { return (y - 1) * cols + (x - 1); }
  std::array<Look, cols * rows> cells_{};
};

inline std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline std::string describe(const Look& l) {
  std::ostringstream os;
  os << "'" << (l.ch == 0 ? std::string("\\0") : utf8(l.ch)) << "' ";
  if (l.attr == kDefaultColour) os << "default colours";
  else if (l.attr == kOtherColour) os << "other colours";
  else os << "0x" << std::hex << (l.attr < 0x10 ? "0" : "") << l.attr;
  return os.str();
}

// The cells of r where the terminal differs from the picture, one line each (the first
// 20 and a count of the rest); empty when they agree.
inline std::string differences(const Picture& want, const Term& t, Area r = kAllCells) {
  std::ostringstream os;
  int n = 0;
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      Look seen{t.ch(x, y), t.attr(x, y)};
      if (seen == want.at(x, y)) continue;
      if (++n <= 20)
        os << "  (" << x << "," << y << ") want " << describe(want.at(x, y)) << ", saw " << describe(seen)
           << "\n";
    }
  }
  if (n > 20) os << "  ... and " << n - 20 << " more cells\n";
  return os.str();
}

// A message window of the program as a person sees it: a one-row interior on row 10
// from 39 - len/2 to 40 + len/2, so every message is centred; the frame one cell outside
// it in red on light grey; the title centred on the top frame row; the message in black
// on light grey from the interior's first column. Returns the frame rectangle.
inline Area paint_message_window(Picture& p, std::string_view title, std::string_view msg) {
  const int len = static_cast<int>(msg.size());
  const int startxpos = 39 - len / 2;
  const int endxpos = 40 + len / 2;
  const Area frame{startxpos - 1, 9, endxpos + 1, 11};
  p.frame(frame, 0x74);
  // The frame spans columns startxpos - 1 .. 80 - startxpos, so a centred title starts
  // at (80 - title length) / 2 whatever the message.
  p.put((80 - static_cast<int>(title.size())) / 2, 9, title, 0x74);
  p.put(startxpos, 10, msg, 0x70);
  return frame;
}

}  // namespace e2e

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

#include "tests/e2e/screen_geometry.h"
#include "tests/e2e/term.h"
#include "tests/e2e/utf8.h"

namespace e2e {

struct Look {
  char32_t ch = U' ';
  int attr = kScreenAttr;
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
  void frame(Rect r, int attr) {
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
  void copy(const Picture& from, Rect r) {
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) set(x, y, from.at(x, y));
  }

 private:
  static int index(int x, int y) { return (y - 1) * cols + (x - 1); }
  std::array<Look, cols * rows> cells_{};
};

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
inline std::string differences(const Picture& want, const Term& t, Rect r = kAllCells) {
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

// A message window of the program as a person sees it (screen_geometry.h): the frame in
// red on light grey, the title centred on the top frame row, the message in black on
// light grey from the interior's first column. Returns the frame rectangle.
inline Rect paint_message_window(Picture& p, std::string_view title, std::string_view msg) {
  const Rect frame = message_frame(msg);
  p.frame(frame, 0x74);
  p.put(message_title_column(title), frame.top, title, 0x74);
  p.put(message_column(msg), kMessageRow, msg, 0x70);
  return frame;
}

}  // namespace e2e

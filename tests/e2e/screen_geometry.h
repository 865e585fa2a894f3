// Where the program's windows stand on its 80 x 25 screen, as a person should see them:
// the rectangles the screen checks (screen_checks.h) look at and the pictures
// (screen_picture.h) are painted from, stated once.
#pragma once

#include <string_view>

namespace e2e {

// An inclusive rectangle of screen cells, 1-based: x the column, y the row. The default
// is the whole screen.
struct Rect {
  int left = 1;
  int top = 1;
  int right = 80;
  int bottom = 25;
  bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

inline constexpr Rect kAllCells{};

// The screen colour outside every window: cyan on black.
inline constexpr int kScreenAttr = 0x03;

// Frames of the windows that most runs show: the filename window and the
// program-information window.
inline constexpr Rect kFilenameFrame{1, 9, 79, 14};
inline constexpr Rect kInfoFrame{39, 21, 79, 24};

// The cells a UTF-8 text takes on the screen: one for each character.
inline int cells_of(std::string_view text) {
  int n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A message window for `msg`: a one-row interior on row 10 from 39 - len/2 to
// 40 + len/2 (len in cells), so every message is centred, and the frame one cell
// outside it.
inline constexpr int kMessageRow = 10;
inline int message_column(std::string_view msg) { return 39 - cells_of(msg) / 2; }
inline Rect message_frame(std::string_view msg) {
  const int half = cells_of(msg) / 2;
  return {39 - half - 1, kMessageRow - 1, 40 + half + 1, kMessageRow + 1};
}
// The frame spans columns startx - 1 .. 80 - startx, so a title centred in its top row
// starts at column (80 - title length) / 2 whatever the message.
inline int message_title_column(std::string_view title) { return (80 - static_cast<int>(title.size())) / 2; }

}  // namespace e2e

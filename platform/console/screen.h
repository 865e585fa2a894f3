// The screen model: 80 x 25 cells, the text window, the current attribute, the one
// cursor and the column count of standard output. Plain data and free functions that
// know nothing of terminals, so every rule of window output and standard output can be
// checked on a local model.
#pragma once

#include <cstddef>

#include "platform/console/conio.h"

namespace con {

// An absolute, inclusive rectangle of screen positions (1-based).
struct rect {
  int left, top, right, bottom;
};

struct screen {
  cell cells[screen_rows * screen_cols];
  rect win;         // the text window
  int attr;         // attribute of window output and of the blanks it scrolls in
  int x, y;         // the cursor, absolute
  int out_column;   // standard output's own column count, for tab stops
  bool dirty;       // a cell changed since the terminal writer last looked
};

constexpr cell blank_cell(int attr) { return static_cast<cell>((attr & 0xFF) << 8 | ' '); }

// Blank screen in light grey on black, the whole screen as text window, cursor at (1,1).
void reset(screen& s);

inline cell& cell_at(screen& s, int x, int y) { return s.cells[(y - 1) * screen_cols + (x - 1)]; }
inline const cell& cell_at(const screen& s, int x, int y) {
  return s.cells[(y - 1) * screen_cols + (x - 1)];
}

// Window output of n characters: confined to the text window, in the current attribute.
// A cursor that standard output left outside the window starts from the nearest cell
// inside it.
void window_write(screen& s, const char* text, std::size_t n);
// The same for n cells' characters, each put in a cell as it is: CR and LF too are
// characters here (the glyphs of a name's control bytes), never moves of the cursor.
void window_write_cells(screen& s, const char* cells, std::size_t n);

// Standard output of n characters at the cursor: replaces characters only, ignores the
// text window, wraps at the screen edge and scrolls the whole screen (the new bottom row
// blank in the attribute of the cell under the cursor, as the video BIOS does it).
void stdout_write(screen& s, const char* text, std::size_t n);
// What Backspace does to the echo of a typed line: the cursor one cell back (to the end
// of the row above from column 1) and that character blanked, its attribute kept.
void stdout_rub_out(screen& s);

void clear_window(screen& s);
// Returns false and changes nothing unless 1 <= left <= right <= 80, 1 <= top <= bottom <= 25.
bool set_window(screen& s, int left, int top, int right, int bottom);
// (x, y) relative to the text window; returns false and changes nothing outside it.
bool move_cursor(screen& s, int x, int y);
inline int cursor_x(const screen& s) { return s.x - s.win.left + 1; }
inline int cursor_y(const screen& s) { return s.y - s.win.top + 1; }

// Absolute rectangles into and out of a cell image; false when not within the screen.
bool get_rect(const screen& s, int left, int top, int right, int bottom, cell* buf);
bool put_rect(screen& s, int left, int top, int right, int bottom, const cell* buf);

}  // namespace con

// The rules by which window output, standard output and the cell-image calls change the
// screen model.
#include "platform/console/screen.h"

#include <cstring>

namespace con {

namespace {

// Moves the rows of r up by one; the bottom row of r becomes blanks in fill.
void scroll_up(screen& s, const rect& r, cell fill) {
  const std::size_t width = static_cast<std::size_t>(r.right - r.left + 1);
  for (int y = r.top; y < r.bottom; ++y)
    std::memmove(&cell_at(s, r.left, y), &cell_at(s, r.left, y + 1), width * sizeof(cell));
  for (int x = r.left; x <= r.right; ++x) cell_at(s, x, r.bottom) = fill;
  s.dirty = true;
}

void window_line_feed(screen& s) {
  if (++s.y > s.win.bottom) {
    s.y = s.win.bottom;
    scroll_up(s, s.win, blank_cell(s.attr));
  }
}

// Standard output can leave the cursor outside the text window; window output starts
// from the nearest cell inside it, so it never writes outside.
void bring_cursor_into_window(screen& s) {
  if (s.x < s.win.left) s.x = s.win.left;
  if (s.x > s.win.right) s.x = s.win.right;
  if (s.y < s.win.top) s.y = s.win.top;
  if (s.y > s.win.bottom) s.y = s.win.bottom;
}

// The whole screen scrolls; like the video BIOS, the new bottom row takes the attribute of
// the cell the cursor stands on, so it matches the colours standard output was writing in.
void stdout_line_feed(screen& s) {
  if (++s.y > screen_rows) {
    s.y = screen_rows;
    const int attr = cell_at(s, s.x, s.y) >> 8;
    scroll_up(s, rect{1, 1, screen_cols, screen_rows}, blank_cell(attr));
  }
}

void stdout_put(screen& s, unsigned char ch) {
  cell& c = cell_at(s, s.x, s.y);
  const cell now = static_cast<cell>((c & 0xFF00) | ch);
  if (c != now) {
    c = now;
    s.dirty = true;
  }
  ++s.out_column;
  if (++s.x > screen_cols) {
    s.x = 1;
    stdout_line_feed(s);
  }
}

bool valid_rect(int left, int top, int right, int bottom) {
  return 1 <= left && left <= right && right <= screen_cols && 1 <= top && top <= bottom &&
         bottom <= screen_rows;
}

}  // namespace

void reset(screen& s) {
  for (cell& c : s.cells) c = blank_cell(0x07);
  s.win = rect{1, 1, screen_cols, screen_rows};
  s.attr = 0x07;
  s.x = 1;
  s.y = 1;
  s.out_column = 0;
  s.dirty = true;
}

namespace {

// One cell of window output at the cursor, which then moves on (wrapping, scrolling).
void window_put(screen& s, unsigned char ch) {
  cell_at(s, s.x, s.y) = static_cast<cell>((s.attr & 0xFF) << 8 | ch);
  s.dirty = true;
  if (++s.x > s.win.right) {
    s.x = s.win.left;
    window_line_feed(s);
  }
}

}  // namespace

void window_write(screen& s, const char* text, std::size_t n) {
  bring_cursor_into_window(s);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch == '\r') {
      s.x = s.win.left;
    } else if (ch == '\n') {
      window_line_feed(s);
    } else {
      window_put(s, ch);
    }
  }
}

void window_write_cells(screen& s, const char* cells, std::size_t n) {
  bring_cursor_into_window(s);
  for (std::size_t i = 0; i < n; ++i) window_put(s, static_cast<unsigned char>(cells[i]));
}

void stdout_write(screen& s, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    switch (ch) {
      case '\n':
        s.x = 1;
        s.out_column = 0;
        stdout_line_feed(s);
        break;
      case '\r':
        s.x = 1;
        s.out_column = 0;
        break;
      case '\t':
        do stdout_put(s, ' ');
        while (s.out_column % 8 != 0);
        break;
      case '\b':
        if (s.x > 1) --s.x;
        if (s.out_column > 0) --s.out_column;
        break;
      case '\a':
        break;
      default:
        stdout_put(s, ch);
    }
  }
}

void stdout_rub_out(screen& s) {
  if (s.x > 1) {
    --s.x;
  } else if (s.y > 1) {
    s.x = screen_cols;
    --s.y;
  } else {
    return;
  }
  if (s.out_column > 0) --s.out_column;
  cell& c = cell_at(s, s.x, s.y);
  c = static_cast<cell>((c & 0xFF00) | ' ');
  s.dirty = true;
}

void clear_window(screen& s) {
  const cell fill = blank_cell(s.attr);
  for (int y = s.win.top; y <= s.win.bottom; ++y)
    for (int x = s.win.left; x <= s.win.right; ++x) cell_at(s, x, y) = fill;
  s.x = s.win.left;
  s.y = s.win.top;
  s.dirty = true;
}

bool set_window(screen& s, int left, int top, int right, int bottom) {
  if (!valid_rect(left, top, right, bottom)) return false;
  s.win = rect{left, top, right, bottom};
  s.x = left;
  s.y = top;
  return true;
}

bool move_cursor(screen& s, int x, int y) {
  if (x < 1 || y < 1 || x > s.win.right - s.win.left + 1 || y > s.win.bottom - s.win.top + 1)
    return false;
  s.x = s.win.left + x - 1;
  s.y = s.win.top + y - 1;
  return true;
}

bool get_rect(const screen& s, int left, int top, int right, int bottom, cell* buf) {
  if (!valid_rect(left, top, right, bottom)) return false;
  const std::size_t width = static_cast<std::size_t>(right - left + 1);
  for (int y = top; y <= bottom; ++y, buf += width)
    std::memcpy(buf, &cell_at(s, left, y), width * sizeof(cell));
  return true;
}

bool put_rect(screen& s, int left, int top, int right, int bottom, const cell* buf) {
  if (!valid_rect(left, top, right, bottom)) return false;
  const std::size_t width = static_cast<std::size_t>(right - left + 1);
  for (int y = top; y <= bottom; ++y, buf += width)
    std::memcpy(&cell_at(s, left, y), buf, width * sizeof(cell));
  s.dirty = true;
  return true;
}

}  // namespace con

// Turns the difference between the screen model and what the terminal shows into
// escape sequences and UTF-8 glyphs.
#include "platform/console/frame.h"

#include <algorithm>

#include "platform/console/cp437.h"

namespace con {

namespace {

// CGA numbers its colours blue = 1, red = 4; ANSI the other way round.
constexpr int ansi_of_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char hide_cursor[] = "\x1b[?25l";
constexpr char show_cursor[] = "\x1b[?25h";
constexpr char clear_all[] = "\x1b[0m\x1b[2J";

template <std::size_t N>
void put_literal(byte_buffer& out, const char (&s)[N]) {
  out.put(s, N - 1);
}

std::size_t put_number(int n, char* out) {
  char digits[12];
  std::size_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (std::size_t i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  return k;
}

void move_to(byte_buffer& out, int x, int y) {
  char seq[16] = "\x1b[";
  std::size_t n = 2;
  n += put_number(y, seq + n);
  seq[n++] = ';';
  n += put_number(x, seq + n);
  seq[n++] = 'H';
  out.put(seq, n);
}

}  // namespace

void forget(terminal_view& v, int rows, int cols) {
  v.known = false;
  v.term_rows = rows;
  v.term_cols = cols;
  v.attr = -1;
  v.x = 0;
  v.y = 0;
  v.cursor_hidden = false;
}

std::size_t encode_colours(int attr, char* out) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  std::size_t n = 0;
  out[n++] = '\x1b';
  out[n++] = '[';
  n += put_number((fg & 8 ? 90 : 30) + ansi_of_cga[fg & 7], out + n);
  out[n++] = ';';
  n += put_number(40 + ansi_of_cga[bg], out + n);
  out[n++] = 'm';
  return n;
}

void encode_frame(terminal_view& v, const screen& s, byte_buffer& out) {
  const int rows = std::min(v.term_rows, screen_rows);
  const int cols = std::min(v.term_cols, screen_cols);
  if (!v.known) {
    put_literal(out, clear_all);
    v.attr = -1;
    v.x = 0;
    v.y = 0;
  }
  // Cells change only through calls that mark the model dirty; a cursor move alone
  // needs no comparison of the cells.
  const int last_row = v.known && !s.dirty ? 0 : rows;
  for (int y = 1; y <= last_row; ++y) {
    for (int x = 1; x <= cols; ++x) {
      const cell c = cell_at(s, x, y);
      cell& shown = v.shown[(y - 1) * screen_cols + (x - 1)];
      if (v.known && shown == c) continue;
      if (!v.cursor_hidden) {
        put_literal(out, hide_cursor);
        v.cursor_hidden = true;
      }
      if (v.x != x || v.y != y) move_to(out, x, y);
      const int attr = (c >> 8) & 0x7F;  // blink is never shown
      if (attr != v.attr) {
        char seq[16];
        out.put(seq, encode_colours(attr, seq));
        v.attr = attr;
      }
      const glyph& g = cp437_glyph(static_cast<std::uint8_t>(c & 0xFF));
      out.put(g.bytes, g.length);
      shown = c;
      // After the last column the terminal waits to wrap: where it stands is unknown.
      v.x = x == v.term_cols ? 0 : x + 1;
      v.y = y;
    }
  }
  v.known = true;

  const int cx = std::clamp(s.x, 1, std::max(cols, 1));
  const int cy = std::clamp(s.y, 1, std::max(rows, 1));
  if (v.x != cx || v.y != cy) {
    move_to(out, cx, cy);
    v.x = cx;
    v.y = cy;
  }
  if (v.cursor_hidden) {
    put_literal(out, show_cursor);
    v.cursor_hidden = false;
  }
}

}  // namespace con

// Turns the difference between the screen model and what the terminal shows into
// escape sequences and glyphs.
#include "platform/console/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace con {

namespace {

constexpr char clear_all[] = "\x1b[0m\x1b[2J";

template <std::size_t N>
void put_literal(byte_buffer& out, const char (&s)[N]) {
  out.put(s, N - 1);
}

void put_string(byte_buffer& out, const char* s) { out.put(s, std::strlen(s)); }

frame_style make_xterm_style() {
  frame_style style{};
  make_style(style, palette_kind::ansi_16, glyph_set::utf8, xterm_caps("xterm"));
  return style;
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
  char seq[32] = "\x1b[";
  std::size_t n = 2;
  n += put_number(y, seq + n);
  seq[n++] = ';';
  n += put_number(x, seq + n);
  seq[n++] = 'H';
  out.put(seq, n);
}

}  // namespace

const frame_style& xterm_style() {
  static const frame_style style = make_xterm_style();
  return style;
}

void make_style(frame_style& style, palette_kind colours, glyph_set glyphs, const terminal_caps& caps) {
  build_colours(style.colours, colours, caps);
  build_glyphs(style.glyphs, glyphs, caps);
  // The switches are sent only where some glyph needs them.
  const bool alternate = glyphs == glyph_set::alternate && caps.alternate_charset;
  std::snprintf(style.enacs, sizeof style.enacs, "%s", alternate ? caps.enacs : "");
  std::snprintf(style.smacs, sizeof style.smacs, "%s", alternate ? caps.smacs : "");
  std::snprintf(style.rmacs, sizeof style.rmacs, "%s", alternate ? caps.rmacs : "");
  std::snprintf(style.civis, sizeof style.civis, "%s", caps.civis);
  std::snprintf(style.cnorm, sizeof style.cnorm, "%s", caps.cnorm);
}

void byte_buffer::put(const char* bytes, std::size_t n) {
  if (n > sizeof data - length) {
    static constexpr char message[] = "bravel: internal error: a frame is longer than its buffer\n";
    [[maybe_unused]] const ssize_t w = write(STDERR_FILENO, message, sizeof message - 1);
    std::abort();
  }
  std::memcpy(data + length, bytes, n);
  length += n;
}

void forget(terminal_view& v, int rows, int cols) {
  v.known = false;
  v.term_rows = rows;
  v.term_cols = cols;
  v.attr = -1;
  v.x = 0;
  v.y = 0;
  v.cursor_hidden = false;
  v.alternate_on = false;
  if (v.style == nullptr) v.style = &xterm_style();
}

void encode_frame(terminal_view& v, const screen& s, byte_buffer& out) {
  const int rows = std::min(v.term_rows, screen_rows);
  const int cols = std::min(v.term_cols, screen_cols);
  const frame_style& style = v.style != nullptr ? *v.style : xterm_style();
  if (!v.known) {
    put_literal(out, clear_all);
    put_string(out, style.enacs);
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
      if (!v.cursor_hidden && style.civis[0] != '\0') {
        put_string(out, style.civis);
        v.cursor_hidden = true;
      }
      if (v.x != x || v.y != y) move_to(out, x, y);
      const int attr = (c >> 8) & 0x7F;  // blink is never shown
      if (attr != v.attr) {
        const colour_sequence& seq = style.colours.of[attr];
        out.put(seq.bytes, seq.length);
        v.attr = attr;
      }
      const glyph& g = style.glyphs.of[c & 0xFF];
      if (g.alternate != v.alternate_on) {
        put_string(out, g.alternate ? style.smacs : style.rmacs);
        v.alternate_on = g.alternate;
      }
      out.put(g.bytes, g.length);
      shown = c;
      // After the last column the terminal waits to wrap: where it stands is unknown.
      v.x = x == v.term_cols ? 0 : x + 1;
      v.y = y;
    }
  }
  v.known = true;
  // Between frames the terminal is always in its normal character set, so that nothing
  // else written to it (the shell after the program, a message) comes out as lines.
  if (v.alternate_on) {
    put_string(out, style.rmacs);
    v.alternate_on = false;
  }

  const int cx = std::clamp(s.x, 1, std::max(cols, 1));
  const int cy = std::clamp(s.y, 1, std::max(rows, 1));
  if (v.x != cx || v.y != cy) {
    move_to(out, cx, cy);
    v.x = cx;
    v.y = cy;
  }
  if (v.cursor_hidden) {
    put_string(out, style.cnorm);
    v.cursor_hidden = false;
  }
}

}  // namespace con

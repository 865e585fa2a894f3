// The frame encoder: the escape sequences that bring the terminal from what it was last
// sent to what the screen model holds, in the colours and glyphs chosen for it. It writes
// into a byte buffer and knows no file descriptor, so its output can be checked byte for
// byte.
#pragma once

#include <cstddef>

#include "platform/console/glyphs.h"
#include "platform/console/palette.h"
#include "platform/console/screen.h"

namespace con {

// How cells are sent to one terminal: a colour sequence per attribute and the bytes of
// each character, plus the switches into and out of the alternate character set that
// the alternate glyphs need, and the entry's strings that hide and show the cursor
// while cells are drawn (empty: it stays shown).
struct frame_style {
  colour_table colours;
  glyph_table glyphs;
  char enacs[capability_max];
  char smacs[capability_max];
  char rmacs[capability_max];
  char civis[capability_max];
  char cnorm[capability_max];
};

// Today's xterm output: ANSI 16 colours and UTF-8 glyphs.
const frame_style& xterm_style();
void make_style(frame_style& style, palette_kind colours, glyph_set glyphs, const terminal_caps& caps);

// Worst case of one frame: every cell behind its own cursor move ("\x1b[25;80H"), its own
// colours, a switch of character set and a 3-byte glyph, plus what opens and closes the
// frame.
constexpr std::size_t cell_bytes_max = 8 + colour_sequence_max + capability_max + 3;
constexpr std::size_t frame_bytes_max = screen_rows * screen_cols * cell_bytes_max + 5 * capability_max + 64;

struct byte_buffer {
  char data[frame_bytes_max];
  std::size_t length;

  void clear() { length = 0; }
  // Never writes past the end and never drops bytes: a frame that would not fit (which
  // the encoder's bound rules out) ends the program with a message.
  void put(const char* bytes, std::size_t n);
  void put(char c) { put(&c, 1); }
};

// What the terminal is known to show.
struct terminal_view {
  cell shown[screen_rows * screen_cols];
  bool known;     // false: contents unknown, the next frame clears and sends every cell
  int term_rows;  // the terminal's size
  int term_cols;
  int attr;       // colours last selected, -1 when unknown
  int x, y;       // the terminal's cursor, 0 when unknown
  bool cursor_hidden;
  bool alternate_on;  // in the alternate character set (never between frames)
  const frame_style* style = nullptr;  // nullptr: xterm_style()
};

// The terminal's size is rows x cols (what does not fit is not drawn); contents, colours
// and cursor are unknown, so the next frame repaints everything. The style is kept.
void forget(terminal_view& v, int rows, int cols);

// Appends to out what changed since the last frame: cursor moves over unchanged cells,
// colours only when they change, the glyph of each changed cell; then the cursor to the
// model's cursor. Appends nothing when nothing changed.
void encode_frame(terminal_view& v, const screen& s, byte_buffer& out);

}  // namespace con

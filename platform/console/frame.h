// The frame encoder: the escape sequences that bring an xterm-compatible terminal from
// what it was last sent to what the screen model holds. It writes into a byte buffer and
// knows no file descriptor, so its output can be checked byte for byte.
#pragma once

#include <cstddef>

#include "platform/console/screen.h"

namespace con {

// Worst case of one frame: every cell behind its own cursor move ("\x1b[25;80H") and
// colour ("\x1b[97;47m") and a 3-byte glyph, plus what opens and closes the frame.
constexpr std::size_t frame_bytes_max = screen_rows * screen_cols * (8 + 8 + 3) + 64;

struct byte_buffer {
  char data[frame_bytes_max];
  std::size_t length;

  void clear() { length = 0; }
  // Never writes past the end; the frame encoder stays below frame_bytes_max by design.
  void put(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n && length < sizeof data; ++i) data[length++] = bytes[i];
  }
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
};

// The terminal's size is rows x cols (what does not fit is not drawn); contents, colours
// and cursor are unknown, so the next frame repaints everything.
void forget(terminal_view& v, int rows, int cols);

// Appends to out what changed since the last frame: cursor moves over unchanged cells,
// colours only when they change, the glyph of each changed cell; then the cursor to the
// model's cursor. Appends nothing when nothing changed.
void encode_frame(terminal_view& v, const screen& s, byte_buffer& out);

// The SGR sequence that selects the colours of attribute attr ("\x1b[34;47m"): CGA
// colours in ANSI order, bright foregrounds as 90..97, the blink bit ignored.
std::size_t encode_colours(int attr, char* out);

}  // namespace con

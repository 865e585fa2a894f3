// A libvterm screen that terminal output is fed into, read back cell by cell with the
// colours as attribute bytes.
#pragma once

#include <memory>
#include <string>

#include <vterm.h>

#include "platform/console/frame.h"
#include "tests/e2e/cga_colour.h"

// A terminal emulator that the frames are fed into.
class Emulator {
 public:
  Emulator(int rows, int cols) : vt_(vterm_new(rows, cols), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
  }
  void feed(const char* bytes, std::size_t n) { vterm_input_write(vt_.get(), bytes, n); }
  void feed(const con::byte_buffer& b) { feed(b.data, b.length); }
  VTermScreenCell at(int x, int y) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &c);
    return c;
  }
  // The CGA colour shown, whichever form it was sent in (cga_colour.h); -1 for the
  // default colour or one that is none of the 16.
  static int cga(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    const int colour = VTERM_COLOR_IS_INDEXED(&c) ? e2e::cga_of_index(c.indexed.idx)
                                               : e2e::cga_of_rgb({c.rgb.red, c.rgb.green, c.rgb.blue});
    return colour < 0 ? -1 : colour;
  }
  // fg | bg << 4, or -1 when either is not one of the CGA colours.
  int attr_at(int x, int y) const {
    const VTermScreenCell c = at(x, y);
    const int fg = cga(c.fg, true), bg = cga(c.bg, false);
    return fg < 0 || bg < 0 ? -1 : bg << 4 | fg;
  }
  // Cells from..to of row y as code points, blanks for never-written cells.
  std::u32string text(int y, int from, int to) const {
    std::u32string t;
    for (int x = from; x <= to; ++x) {
      const uint32_t ch = at(x, y).chars[0];
      t += ch == 0 ? U' ' : static_cast<char32_t>(ch);
    }
    return t;
  }
  void resize(int rows, int cols) { vterm_set_size(vt_.get(), rows, cols); }
  VTermPos cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &p);
    return p;
  }

 private:
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
};

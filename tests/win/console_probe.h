// What the window tests need to see of the console and the heap: the whole screen, the
// text window, cursor and attribute (the console has no getters for the last three), and
// allocations made to fail on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console/conio.h"
#include "win/window.h"

using screen_image = std::array<con::cell, con::screen_cols * con::screen_rows>;

screen_image read_screen();
void write_screen(const screen_image& s);
inline con::cell& at(screen_image& s, int x, int y) { return s[(y - 1) * con::screen_cols + x - 1]; }
inline con::cell at(const screen_image& s, int x, int y) { return s[(y - 1) * con::screen_cols + x - 1]; }
// The screen before any window: every cell different and none zero, so a cell put back in
// the wrong place or a lost cell shows.
screen_image numbered_screen();

inline con::cell cell_of(std::uint8_t ch, std::uint8_t attr) {
  return static_cast<con::cell>(attr << 8 | ch);
}

// Text window (absolute), cursor (relative to it) and the current attribute.
struct console_state {
  int left, top, right, bottom;
  int x, y;
  int attr;
  bool operator==(const console_state&) const = default;
};
std::ostream& operator<<(std::ostream& os, const console_state& s);
// Finds them by trying the cursor and writing one character on a cleared screen; leaves
// screen, cursor and everything else as they were.
console_state probe_console();

// The cell of a window's saved image at absolute screen position (x, y).
con::cell saved_at(const windowtype* w, int x, int y);
std::vector<con::cell> saved_image(const windowtype* w);
bool covers(const windowtype* w, int x, int y);

// Allocations through dos::malloc and dos::calloc: counted while armed, and the one given
// by fail_allocation (1 = the next one) fails.
void fail_allocation(int nth);
void count_allocations();
int allocations_seen();
void stop_failing_allocations();

// A cleared stack, the whole screen as text window, the numbered screen, no failing
// allocations; whatever a test leaves open is deleted afterwards.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  screen_image background{};
};

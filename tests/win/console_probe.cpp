/*
 * Gives window tests a headless console, allocation failures on demand, and ways to read back
 * screen and window state. The fixture starts each test from a full-screen window, attribute 0x07
 * and a numbered background, then closes leftover windows afterwards. The console state is found
 * by moving the cursor and writing one character, so the probe saves the screen and cursor first
 * and puts them back last.
 */
#include "tests/win/console_probe.h"

#include "platform/dos/memory.h"

namespace {

// Nothing is ever drawn on a real terminal by these tests.
class Headless : public ::testing::Environment {
 public:
  void SetUp() override { con::use_no_terminal(); }
};
::testing::Environment* const headless = ::testing::AddGlobalTestEnvironment(new Headless);

int allocations = 0;
int failing = 0;

// With failing at 3, calls 1 and 2 pass, the third fails and later ones pass again; 0 matches no
// call, so it only counts.
bool allocation_hook(std::size_t) { return ++allocations == failing; }

}  // namespace

void fail_allocation(int nth) {
  allocations = 0;
  failing = nth;
  dos::set_alloc_fail_hook(allocation_hook);
}
void count_allocations() { fail_allocation(0); }
int allocations_seen() { return allocations; }
// The count survives this, so it can still be read afterwards.
void stop_failing_allocations() { dos::set_alloc_fail_hook(nullptr); }

screen_image read_screen() {
  screen_image s{};
  con::gettext(1, 1, con::screen_cols, con::screen_rows, s.data());
  return s;
}

void write_screen(const screen_image& s) {
  con::puttext(1, 1, con::screen_cols, con::screen_rows, s.data());
}

screen_image numbered_screen() {
  screen_image s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<con::cell>(i + 1);
  return s;
}

std::ostream& operator<<(std::ostream& os, const console_state& s) {
  return os << "window (" << s.left << "," << s.top << ")-(" << s.right << "," << s.bottom
            << ") cursor (" << s.x << "," << s.y << ") attr 0x" << std::hex << s.attr << std::dec;
}

console_state probe_console() {
  console_state st{};
  st.x = con::wherex();
  st.y = con::wherey();
  const screen_image before = read_screen();

  // The window's size is the last position the cursor really reaches: in a window 10 wide, moving
  // to column 11 does not give wherex 11, so width stays 10.
  int width = 1, height = 1;
  con::gotoxy(1, 1);
  while (width < con::screen_cols) {
    con::gotoxy(width + 1, 1);
    if (con::wherex() != width + 1) break;
    ++width;
  }
  con::gotoxy(1, 1);
  while (height < con::screen_rows) {
    con::gotoxy(1, height + 1);
    if (con::wherey() != height + 1) break;
    ++height;
  }

  // On a screen of zero cells the one written cell shows where the text window starts and,
  // in its attribute, the current attribute (even in a one-cell window, which scrolls at
  // once and leaves a blank in that attribute).
  screen_image zeros{};
  write_screen(zeros);
  con::gotoxy(1, 1);
  con::cputs("X");
  const screen_image marked = read_screen();
  int found = 0;
  for (int y = 1; y <= con::screen_rows; ++y)
    for (int x = 1; x <= con::screen_cols; ++x)
      if (at(marked, x, y) != 0 && found++ == 0) {
        st.left = x;
        st.top = y;
        st.attr = at(marked, x, y) >> 8;
      }
  EXPECT_EQ(found, 1) << "writing one character changed " << found << " cells";
  st.right = st.left + width - 1;
  st.bottom = st.top + height - 1;

  write_screen(before);
  con::gotoxy(st.x, st.y);
  return st;
}

bool covers(const windowtype* w, int x, int y) {
  return x >= w->left && x <= w->right && y >= w->top && y <= w->bottom;
}

con::cell saved_at(const windowtype* w, int x, int y) {
  // Rows are stored one after another: with left 5, right 14 and top 3, cell (7,4) is at 1 * 10 +
  // 2 = 12.
  return w->backbuffer[(y - w->top) * (w->right - w->left + 1) + (x - w->left)];
}

std::vector<con::cell> saved_image(const windowtype* w) {
  return std::vector<con::cell>(w->backbuffer, w->backbuffer + w->size / 2);
}

void WindowTest::SetUp() {
  stop_failing_allocations();
  ASSERT_EQ(windowchain, nullptr) << "a window was left open";
  con::window(1, 1, con::screen_cols, con::screen_rows);
  con::textattr(0x07);
  background = numbered_screen();
  write_screen(background);
  con::gotoxy(1, 1);
}

// The hook goes first so that no injected failure reaches the cleanup; a failed delete leaves the
// loop instead of repeating forever.
void WindowTest::TearDown() {
  stop_failing_allocations();
  while (windowchain != nullptr) ASSERT_EQ(deletewindow(windowchain), 0);
}

// Raising a window: its look rebuilt from the screen and the saved images above it, the
// saved images rewritten for the new order, and the ways a raise can fail.
//
// The check behind most tests is a model of the layers: each window has its own look (what
// it showed while it was on top); the screen must show, at each cell, the own look of the
// top-most window covering it, or the background; and each window's saved image must hold
// what the windows beneath it, or the background, would show there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/memory.h"
#include "tests/win/console_probe.h"
#include "win/window.h"

namespace {

struct placed {
  int x, y;
};
// Cells of the example: x under Q and R, y under R only, z under neither.
constexpr placed cell_x{38, 12}, cell_y{38, 7}, cell_z{15, 10};

class RaiseTest : public WindowTest {
 protected:
  windowtype *p = nullptr, *q = nullptr, *r = nullptr;
  std::map<const windowtype*, screen_image> own;  // each window's look while it was on top
  std::vector<windowtype*> order;                  // the stack from the bottom up

  // Fills the interior with characters that differ from cell to cell and from window to
  // window, short of the bottom-right cell so nothing scrolls.
  static void fill_interior(const windowtype* w, int seed) {
    const int n = (w->right - w->left - 1) * (w->bottom - w->top - 1);
    std::string text;
    for (int i = 0; i + 1 < n; ++i) text += static_cast<char>(33 + (seed * 31 + i) % 90);
    con::cputs(text.c_str());
  }

  windowtype* open(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                   std::uint8_t attr, const char* title, int seed) {
    windowtype* w = makewindow(left, top, right, bottom, attr, 2, title);
    EXPECT_NE(w, nullptr);
    if (w == nullptr) return nullptr;
    fill_interior(w, seed);
    own[w] = read_screen();
    order.push_back(w);
    return w;
  }

  // P (frame 10..41 x 5..16) at the bottom, Q (30..51 x 11..21) over its lower right,
  // R (35..61 x 2..14) on top over its right side; each leaves its cursor somewhere.
  void open_example() {
    p = open(11, 6, 40, 15, 0x1E, " P ", 1);
    con::gotoxy(4, 3);
    q = open(31, 12, 50, 20, 0x2F, " Q ", 2);
    con::gotoxy(9, 2);
    r = open(36, 3, 60, 13, 0x4E, " R ", 3);
    con::gotoxy(3, 4);
  }

  con::cell own_at(const windowtype* w, placed c) const { return at(own.at(w), c.x, c.y); }

  // What the screen would show with only the windows of `layers` open, bottom first.
  screen_image composed(const std::vector<windowtype*>& layers) const {
    screen_image s = background;
    for (const windowtype* w : layers)
      for (int y = w->top; y <= w->bottom; ++y)
        for (int x = w->left; x <= w->right; ++x) at(s, x, y) = at(own.at(w), x, y);
    return s;
  }

  void expect_layers() const {
    const screen_image screen = read_screen(), want = composed(order);
    for (int y = 1; y <= con::screen_rows; ++y)
      for (int x = 1; x <= con::screen_cols; ++x)
        if (at(screen, x, y) != at(want, x, y)) {
          ADD_FAILURE() << "screen (" << x << "," << y << ") is 0x" << std::hex << at(screen, x, y)
                        << ", expected 0x" << at(want, x, y);
          return;
        }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const windowtype* w = order[i];
      const screen_image beneath = composed({order.begin(), order.begin() + i});
      for (int y = w->top; y <= w->bottom; ++y)
        for (int x = w->left; x <= w->right; ++x)
          if (saved_at(w, x, y) != at(beneath, x, y)) {
            ADD_FAILURE() << "saved image of window " << i << " at (" << x << "," << y << ") is 0x"
                          << std::hex << saved_at(w, x, y) << ", expected 0x" << at(beneath, x, y);
            return;
          }
    }
  }

  // The stack from the bottom up, as the links give it, both ways.
  static std::vector<windowtype*> stack() {
    std::vector<windowtype*> down;
    for (windowtype* w = windowchain; w != nullptr; w = w->next) down.push_back(w);
    std::reverse(down.begin(), down.end());
    std::vector<windowtype*> up;
    if (!down.empty())
      for (windowtype* w = down.front(); w != nullptr; w = w->previous) up.push_back(w);
    EXPECT_EQ(up, down) << "next and previous disagree";
    return down;
  }

  void raise(windowtype* w) {
    ASSERT_EQ(shiftwindow(w), 0);
    EXPECT_EQ(windowerr, WE_OK);
    order.erase(std::find(order.begin(), order.end(), w));
    order.push_back(w);
  }

  void delete_top() {
    ASSERT_EQ(deletewindow(order.back()), 0);
    order.pop_back();
  }

  // A putwinimage of an empty image changes nothing; whether it has to allocate shows
  // whether a screen snapshot was left pending.
  static bool snapshot_pending(windowtype* top) {
    std::vector<con::cell> empty(top->size / 2, 0);
    count_allocations();
    EXPECT_EQ(putwinimage(top, empty.data(), 0, 0), 0);
    const bool pending = allocations_seen() == 0;
    stop_failing_allocations();
    return pending;
  }

  struct everything {
    screen_image screen;
    console_state console;
    std::vector<windowtype*> stack;
    std::vector<std::vector<con::cell>> saved;
  };
  everything take_all() const {
    everything e{read_screen(), probe_console(), stack(), {}};
    for (const windowtype* w : order) e.saved.push_back(saved_image(w));
    return e;
  }
  void expect_unchanged(const everything& before) const {
    const everything now = take_all();
    EXPECT_TRUE(now.screen == before.screen) << "the screen changed";
    EXPECT_EQ(now.console, before.console);
    EXPECT_EQ(now.stack, before.stack);
    EXPECT_EQ(now.saved, before.saved) << "a saved image changed";
  }
};

enum class where { screen, saved_p, saved_q, saved_r };
enum class source { g, P, Q, R };
struct example_row {
  placed c;
  where in;
  source before, after;
};
// The worked example, row by row: what each place holds at x, y and z before and after
// raising P.
const example_row example[] = {
    {cell_x, where::screen, source::R, source::P},  {cell_x, where::saved_p, source::g, source::R},
    {cell_x, where::saved_q, source::P, source::g}, {cell_x, where::saved_r, source::Q, source::Q},
    {cell_y, where::screen, source::R, source::P},  {cell_y, where::saved_p, source::g, source::R},
    {cell_y, where::saved_r, source::P, source::g}, {cell_z, where::screen, source::P, source::P},
    {cell_z, where::saved_p, source::g, source::g},
};

TEST_F(RaiseTest, WorkedExampleRaisingTheBottomWindow) {
  open_example();
  ASSERT_TRUE(covers(q, cell_x.x, cell_x.y) && covers(r, cell_x.x, cell_x.y));
  ASSERT_TRUE(!covers(q, cell_y.x, cell_y.y) && covers(r, cell_y.x, cell_y.y));
  ASSERT_TRUE(!covers(q, cell_z.x, cell_z.y) && !covers(r, cell_z.x, cell_z.y));

  const auto holds = [&](const example_row& row) {
    switch (row.in) {
      case where::screen: return at(read_screen(), row.c.x, row.c.y);
      case where::saved_p: return saved_at(p, row.c.x, row.c.y);
      case where::saved_q: return saved_at(q, row.c.x, row.c.y);
      case where::saved_r: return saved_at(r, row.c.x, row.c.y);
    }
    return con::cell{};
  };
  const auto value = [&](source s, placed c) {
    switch (s) {
      case source::g: return at(background, c.x, c.y);
      case source::P: return own_at(p, c);
      case source::Q: return own_at(q, c);
      case source::R: return own_at(r, c);
    }
    return con::cell{};
  };
  for (const example_row& row : example)
    EXPECT_EQ(holds(row), value(row.before, row.c)) << "before, row " << &row - example;
  expect_layers();

  raise(p);
  for (const example_row& row : example)
    EXPECT_EQ(holds(row), value(row.after, row.c)) << "after, row " << &row - example;
  EXPECT_EQ(stack(), (std::vector<windowtype*>{q, r, p}));
  EXPECT_EQ(windowchain, p);
  expect_layers();
  EXPECT_FALSE(snapshot_pending(p));

  while (!order.empty()) {
    delete_top();
    expect_layers();
  }
  EXPECT_TRUE(read_screen() == background);
  EXPECT_EQ(probe_console(), (console_state{1, 1, 80, 25, 1, 1, 0x1E}));
}

TEST_F(RaiseTest, RaisedWindowGetsBackItsTextWindowCursorAndAttribute) {
  open_example();
  con::textattr(0x5A);
  raise(p);
  EXPECT_EQ(probe_console(), (console_state{11, 6, 40, 15, 4, 3, 0x1E}));
  EXPECT_EQ(r->xpos, 3) << "the window that was on top keeps its cursor for later";
  EXPECT_EQ(r->ypos, 4);

  con::gotoxy(7, 7);
  raise(q);
  EXPECT_EQ(probe_console(), (console_state{31, 12, 50, 20, 9, 2, 0x2F}));
  expect_layers();

  delete_top();  // Q: P comes back as it was covered, but the attribute stays
  EXPECT_EQ(probe_console(), (console_state{11, 6, 40, 15, 7, 7, 0x2F}));
  delete_top();  // P: R comes back
  EXPECT_EQ(probe_console(), (console_state{36, 3, 60, 13, 3, 4, 0x2F}));
  expect_layers();
}

TEST_F(RaiseTest, RaisingTheTopWindowChangesNothing) {
  open_example();
  con::textattr(0x5A);
  r->xpos = 77;  // would be overwritten if the cursor were saved
  ASSERT_EQ(makewindow(0, 0, 0, 0, 0, 0, ""), nullptr);
  ASSERT_EQ(windowerr, WE_BADC);
  const everything before = take_all();

  count_allocations();
  EXPECT_EQ(shiftwindow(r), 0);
  EXPECT_EQ(windowerr, WE_OK);
  EXPECT_EQ(allocations_seen(), 0);
  stop_failing_allocations();
  expect_unchanged(before);
  EXPECT_EQ(r->xpos, 77);
}

TEST_F(RaiseTest, RaisingAWindowThatNothingOverlaps) {
  p = open(3, 3, 20, 10, 0x1E, " P ", 1);        // frame 2..21 x 2..11
  q = open(40, 3, 60, 10, 0x2F, " Q ", 2);       // frame 39..61 x 2..11
  r = open(50, 8, 70, 18, 0x4E, " R ", 3);       // over Q only
  con::gotoxy(2, 2);
  const everything before = take_all();

  raise(p);
  EXPECT_TRUE(read_screen() == before.screen);
  EXPECT_EQ(saved_image(p), before.saved[0]);
  EXPECT_EQ(saved_image(q), before.saved[1]);
  EXPECT_EQ(saved_image(r), before.saved[2]);
  EXPECT_EQ(stack(), (std::vector<windowtype*>{q, r, p}));
  EXPECT_EQ(probe_console().attr, 0x1E);
  expect_layers();
}

class RaiseThenDelete : public RaiseTest, public ::testing::WithParamInterface<int> {};

// Where a window above covered the raised one, what was visible before the raise comes
// back; elsewhere, what lay beneath the raised window.
TEST_P(RaiseThenDelete, ShowsWhatWasVisibleOrWhatLayBeneath) {
  open_example();
  windowtype* a = order[GetParam()];
  const screen_image before = read_screen();
  // Worked out before the raise: afterwards a is released.
  screen_image want = before;
  for (int y = a->top; y <= a->bottom; ++y)
    for (int x = a->left; x <= a->right; ++x) {
      bool covered_above = false;
      for (const windowtype* w = a->previous; w != nullptr; w = w->previous)
        covered_above = covered_above || covers(w, x, y);
      if (!covered_above) at(want, x, y) = saved_at(a, x, y);
    }

  raise(a);
  expect_layers();
  delete_top();
  const screen_image after = read_screen();
  for (int y = 1; y <= con::screen_rows; ++y)
    for (int x = 1; x <= con::screen_cols; ++x)
      ASSERT_EQ(at(after, x, y), at(want, x, y)) << "(" << x << "," << y << ")";
  expect_layers();
  while (!order.empty()) delete_top();
  EXPECT_TRUE(read_screen() == background);
}

INSTANTIATE_TEST_SUITE_P(Raise, RaiseThenDelete, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("bottom") : std::string("middle");
                         });

// A zero cell means "no data" in the work images, so a real zero cell on the screen is
// not told apart from one.
TEST_F(RaiseTest, ZeroCellsCountAsNoData) {
  constexpr placed under_q{32, 13};  // beneath P, covered by Q only
  constexpr placed under_nothing = cell_z;
  at(background, under_q.x, under_q.y) = 0;
  at(background, under_nothing.x, under_nothing.y) = 0;
  write_screen(background);

  p = open(11, 6, 40, 15, 0x1E, " P ", 1);
  const con::cell zero = 0;
  con::puttext(cell_x.x, cell_x.y, cell_x.x, cell_x.y, &zero);  // P's own cell at x is zero
  at(own[p], cell_x.x, cell_x.y) = 0;
  q = open(31, 12, 50, 20, 0x2F, " Q ", 2);
  r = open(36, 3, 60, 13, 0x4E, " R ", 3);
  ASSERT_TRUE(covers(q, under_q.x, under_q.y) && !covers(r, under_q.x, under_q.y));
  ASSERT_EQ(saved_at(q, cell_x.x, cell_x.y), 0);

  raise(p);
  // Beneath Q: the zero is not handed on; Q goes on resting on P's own cell.
  EXPECT_EQ(at(read_screen(), under_q.x, under_q.y), own_at(p, under_q));
  EXPECT_EQ(saved_at(q, under_q.x, under_q.y), own_at(p, under_q));
  EXPECT_EQ(saved_at(p, under_q.x, under_q.y), own_at(q, under_q));
  // Beneath nothing: P's saved image takes P's own cell from the screen.
  EXPECT_EQ(saved_at(p, under_nothing.x, under_nothing.y), own_at(p, under_nothing));
  // P's zero at x in Q's saved image: gathering goes on up to R's, which holds Q's cell.
  EXPECT_EQ(at(read_screen(), cell_x.x, cell_x.y), own_at(q, cell_x));
  EXPECT_EQ(saved_at(q, cell_x.x, cell_x.y), at(background, cell_x.x, cell_x.y));
  EXPECT_EQ(saved_at(r, cell_x.x, cell_x.y), own_at(q, cell_x));

  while (!order.empty()) delete_top();
  screen_image want = background;
  at(want, under_q.x, under_q.y) = own_at(p, under_q);
  at(want, under_nothing.x, under_nothing.y) = own_at(p, under_nothing);
  const screen_image after = read_screen();
  EXPECT_TRUE(after == want);
  EXPECT_EQ(at(after, under_q.x, under_q.y), own_at(p, under_q));
  EXPECT_EQ(at(after, under_nothing.x, under_nothing.y), own_at(p, under_nothing));
}

class RaiseWithoutMemory : public RaiseTest, public ::testing::WithParamInterface<int> {};

// Either allocation of getwinimage (the image, then the snapshot) may fail.
TEST_P(RaiseWithoutMemory, FailsAndChangesNothingButTheTopWindowsCursor) {
  open_example();
  r->xpos = r->ypos = 77;
  const everything before = take_all();

  fail_allocation(GetParam());
  EXPECT_EQ(shiftwindow(p), 1);
  EXPECT_EQ(windowerr, WE_OMEM);
  EXPECT_EQ(allocations_seen(), GetParam());
  stop_failing_allocations();
  expect_unchanged(before);
  EXPECT_EQ(r->xpos, 3);
  EXPECT_EQ(r->ypos, 4);
  EXPECT_FALSE(snapshot_pending(r));
  EXPECT_EQ(deletewindow(p), -1) << "the closing sequence's delete finds it still buried";

  raise(p);  // with memory again it works
  expect_layers();
}

INSTANTIATE_TEST_SUITE_P(Raise, RaiseWithoutMemory, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 1 ? std::string("image") : std::string("snapshot");
                         });

TEST_F(RaiseTest, PutwinimageWithoutMemoryChangesNothing) {
  open_example();
  std::vector<con::cell> image(p->size / 2);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<con::cell>(0x5000 + i);
  const std::vector<con::cell> given = image;
  const everything before = take_all();

  fail_allocation(1);
  EXPECT_EQ(putwinimage(p, image.data(), 0, 1), -1);
  stop_failing_allocations();
  expect_unchanged(before);
  EXPECT_EQ(image, given);
}

// ---- misuse ----

enum class stranger { null_on_empty_stack, null, deleted, never_made };
void PrintTo(stranger s, std::ostream* os) {
  const char* names[] = {"NullOnAnEmptyStack", "Null", "Deleted", "NeverMade"};
  *os << names[static_cast<int>(s)];
}

class RaiseAStranger : public RaiseTest, public ::testing::WithParamInterface<stranger> {};

// A window that is not on the stack is refused before anything of it is read or written:
// the result is the error set, and not even the top window's saved cursor changes.
TEST_P(RaiseAStranger, IsRefusedWithBadcAndChangesNothing) {
  windowtype copy_of_p{};
  windowtype* w = nullptr;
  if (GetParam() != stranger::null_on_empty_stack) open_example();
  if (GetParam() == stranger::deleted) {
    w = makewindow(20, 4, 30, 8, 0x5F, 2, " S ");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(deletewindow(w), 0);  // w now points at released memory
  } else if (GetParam() == stranger::never_made) {
    copy_of_p = *p;  // looks like a window of the stack, links and all
    w = &copy_of_p;
  }
  if (r != nullptr) r->xpos = r->ypos = 77;
  const everything before = take_all();

  windowerr = WE_OK;
  EXPECT_EQ(shiftwindow(w), WE_BADC);
  EXPECT_EQ(windowerr, WE_BADC);
  expect_unchanged(before);
  if (r != nullptr) {
    EXPECT_EQ(r->xpos, 77);
    EXPECT_EQ(r->ypos, 77);
    EXPECT_FALSE(snapshot_pending(r));
    raise(p);  // the stack still works
    expect_layers();
  }
}

INSTANTIATE_TEST_SUITE_P(Raise, RaiseAStranger,
                         ::testing::Values(stranger::null_on_empty_stack, stranger::null, stranger::deleted,
                                           stranger::never_made));

struct snapshot_case {
  const char* name;
  int taken_of;  // 0 P, 1 Q, 2 R
  std::uint16_t taken_off;
};
void PrintTo(const snapshot_case& c, std::ostream* os) { *os << c.name; }

class PutAfterAnotherSnapshot : public RaiseTest, public ::testing::WithParamInterface<snapshot_case> {};

// The snapshot a getwinimage leaves belongs to its window and offset. Put into another
// window's layer (Q's rectangle is smaller than P's: used for P it would be read past its
// end), or at another offset, the image is placed as if no snapshot had been pending.
TEST_P(PutAfterAnotherSnapshot, ReadsTheScreenAgain) {
  open_example();
  const windowtype* windows[] = {p, q, r};
  con::cell* look = getwinimage(const_cast<windowtype*>(windows[GetParam().taken_of]), GetParam().taken_off);
  ASSERT_NE(look, nullptr);
  dos::free(look);

  std::vector<con::cell> fresh(p->size / 2);
  for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<con::cell>(0x5000 + i);
  for (int y = p->top, i = 0; y <= p->bottom; ++y)
    for (int x = p->left; x <= p->right; ++x) at(own[p], x, y) = fresh[i++];
  EXPECT_EQ(putwinimage(p, fresh.data(), 0, 1), 0);
  expect_layers();
  EXPECT_FALSE(snapshot_pending(r));

  raise(p);
  expect_layers();
}

INSTANTIATE_TEST_SUITE_P(Raise, PutAfterAnotherSnapshot,
                         ::testing::Values(snapshot_case{"SmallerWindow", 1, 0}, snapshot_case{"OtherWindow", 2, 0},
                                           snapshot_case{"SameWindowOtherOffset", 0, 1}));

// Offset 1 works on the interior: the frame ring is left alone everywhere.
TEST_F(RaiseTest, OffsetOneWorksOnTheInterior) {
  open_example();
  const int width = p->right - p->left - 1, height = p->bottom - p->top - 1;
  const auto interior_of = [&](const screen_image& s) {
    std::vector<con::cell> v;
    for (int y = p->top + 1; y < p->bottom; ++y)
      for (int x = p->left + 1; x < p->right; ++x) v.push_back(at(s, x, y));
    return v;
  };
  const auto leading = [&](const con::cell* image) {
    return std::vector<con::cell>(image, image + width * height);
  };

  con::cell* look = getwinimage(p, 0);
  ASSERT_NE(look, nullptr);
  std::vector<con::cell> whole;
  for (int y = p->top; y <= p->bottom; ++y)
    for (int x = p->left; x <= p->right; ++x) whole.push_back(at(own[p], x, y));
  EXPECT_EQ(std::vector<con::cell>(look, look + p->size / 2), whole);
  dos::free(look);

  look = getwinimage(p, 1);
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(leading(look), interior_of(own[p]));
  dos::free(look);

  // The snapshot left pending is of P's interior and is used instead of reading again.
  std::vector<con::cell> shown(p->size / 2, 0);
  count_allocations();
  EXPECT_EQ(putwinimage(p, shown.data(), 1, 0), 0);
  EXPECT_EQ(allocations_seen(), 0);
  stop_failing_allocations();
  EXPECT_EQ(leading(shown.data()), interior_of(read_screen()));

  // Placing a new interior into P's layer is as if P had shown it all along.
  std::vector<con::cell> fresh(p->size / 2, 0);
  for (int i = 0; i < width * height; ++i) fresh[i] = static_cast<con::cell>(0x5000 + i);
  for (int i = 0; i < width * height; ++i)
    at(own[p], p->left + 1 + i % width, p->top + 1 + i / width) = fresh[i];
  EXPECT_EQ(putwinimage(p, fresh.data(), 1, 1), 0);
  expect_layers();

  look = getwinimage(p, 1);
  ASSERT_NE(look, nullptr);
  for (int i = 0; i < width * height; ++i) ASSERT_EQ(look[i], 0x5000 + i) << "cell " << i;
  dos::free(look);

  raise(p);
  expect_layers();
  while (!order.empty()) delete_top();
  EXPECT_TRUE(read_screen() == background);
}

}  // namespace

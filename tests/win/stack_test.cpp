// Opening and deleting windows: bounds, frames, titles, what deleting gives back, and
// every way an opening can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/win/console_probe.h"
#include "win/window.h"

namespace {

using StackTest = WindowTest;

// The frame characters, position by position as they are drawn: top line, bottom line,
// the four corners, the left edge, the right edge.
struct style_chars {
  // The rows of frame_styles are filled in by position and all members have the same type, so
  // reordering the members here would shift the characters without a compile error.
  std::uint8_t top, bottom, top_left, top_right, bot_left, bot_right, left_edge, right_edge;
};
// Indexed by the style number given to makewindow. Each row follows the member order above: in row
// 3 the top is 0xC4 but the bottom 0xCD, and the left edge 0xB3 but the right 0xBA, so a swap of
// opposite sides shows only with that style.
constexpr style_chars frame_styles[4] = {
    {0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x7C, 0x7C},
    {0xC4, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xB3},
    {0xCD, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xBA},
    {0xC4, 0xCD, 0xDA, 0xB7, 0xD4, 0xBC, 0xB3, 0xBA},
};

// The screen expected after opening a window with no title over `under`.
screen_image framed(screen_image under, int left, int top, int right, int bottom, std::uint8_t attr,
                    const style_chars& s) {
  // The bounds are those of the frame, one cell outside the interior that makewindow takes.
  // `under` is a copy, so the caller's image survives and can be compared again later.
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      // Interior cells keep this blank, since an opening also clears what lay inside the frame.
      std::uint8_t ch = ' ';
      const bool first = y == top, last = y == bottom;
      // The columns are tested before the rows because a corner lies on both: at (left, top) this
      // branch picks the corner, where testing `first` earlier would give the top line's
      // character.
      if (x == left)
        ch = first ? s.top_left : last ? s.bot_left : s.left_edge;
      else if (x == right)
        ch = first ? s.top_right : last ? s.bot_right : s.right_edge;
      else if (first)
        ch = s.top;
      else if (last)
        ch = s.bottom;
      at(under, x, y) = cell_of(ch, attr);
    }
  return under;
}

// Reports the first differing cell and stops, as one misplaced window could otherwise give up to
// 2000 failures. The failure is not fatal, so the calling test goes on.
void expect_screen(const screen_image& want) {
  const screen_image got = read_screen();
  for (int y = 1; y <= con::screen_rows; ++y)
    for (int x = 1; x <= con::screen_cols; ++x)
      if (at(got, x, y) != at(want, x, y)) {
        // The coordinates are streamed before std::hex, which stays in force for the rest of the
        // message; moved behind it they would print in hexadecimal.
        ADD_FAILURE() << "screen cell (" << x << "," << y << ") is 0x" << std::hex << at(got, x, y)
                      << ", expected 0x" << at(want, x, y);
        return;
      }
}

// ---- validation ----

struct bounds_case {
  const char* name;
  // Interior bounds as makewindow takes them, counted from 1. The frame needs one more cell on
  // each side.
  std::uint8_t left, top, right, bottom;
};
// Test names stay readable and the same from build to build.
void PrintTo(const bounds_case& c, std::ostream* os) { *os << c.name; }

class Validation : public WindowTest, public ::testing::WithParamInterface<bounds_case> {};

// A refused opening allocates nothing and leaves the stack, screen, text window, cursor
// and attribute as they were, with a window already open.
TEST_P(Validation, RefusedWithBadCoordinatesAndNothingChanges) {
  const bounds_case& c = GetParam();
  windowtype* p = makewindow(10, 5, 40, 12, 0x1E, 2, " P ");
  ASSERT_NE(p, nullptr);
  // Cursor and attribute are moved off the (1, 1) and 0x1E that opening P left, so that a refused
  // opening which resets either of them is noticed.
  con::gotoxy(4, 3);
  con::textattr(0x2C);
  const screen_image before = read_screen();
  const console_state state = probe_console();

  // Counting starts only now, after P is open, so the expected zero covers the refused call alone.
  count_allocations();
  EXPECT_EQ(makewindow(c.left, c.top, c.right, c.bottom, 0x4F, 2, " X "), nullptr);
  EXPECT_EQ(windowerr, WE_BADC);
  EXPECT_EQ(allocations_seen(), 0);
  EXPECT_EQ(windowchain, p);
  EXPECT_EQ(p->previous, nullptr);
  expect_screen(before);
  EXPECT_EQ(probe_console(), state);
}

// The first four cases each push one side a single cell past the largest interior, 2..79 by 2..24,
// whose frame just fills the 80 by 25 screen. The next two have every coordinate in range, such as
// top 9 over bottom 8, so only comparing opposite sides can refuse them.
INSTANTIATE_TEST_SUITE_P(Stack, Validation,
                         ::testing::Values(bounds_case{"top_on_row_1", 2, 1, 79, 24},
                                           bounds_case{"bottom_on_row_25", 2, 2, 79, 25},
                                           bounds_case{"left_on_column_1", 1, 2, 79, 24},
                                           bounds_case{"right_on_column_80", 2, 2, 80, 24},
                                           bounds_case{"top_below_bottom", 10, 9, 20, 8},
                                           bounds_case{"left_right_of_right", 21, 5, 20, 10},
                                           bounds_case{"all_zero", 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<bounds_case>& i) { return i.param.name; });

TEST_F(StackTest, LargestInteriorFramesTheWholeScreen) {
  ASSERT_EQ(makewindow(1, 1, 1, 1, 0x07, 0, ""), nullptr);  // a failure just before must not stick
  ASSERT_EQ(windowerr, WE_BADC);

  windowtype* w = makewindow(2, 2, 79, 24, 0x1F, 2, "");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(windowerr, WE_OK);
  EXPECT_EQ(w->left, 1);
  EXPECT_EQ(w->top, 1);
  EXPECT_EQ(w->right, 80);
  EXPECT_EQ(w->bottom, 25);
  // The size is in bytes, two to a cell, and includes the frame: 80 * 25 * 2 = 4000.
  EXPECT_EQ(w->size, 80 * 25 * 2);
  // The frame is the whole screen here, so the saved image, held row by row, must equal the
  // background cell for cell.
  EXPECT_EQ(saved_image(w), std::vector<con::cell>(background.begin(), background.end()));
  expect_screen(framed(background, 1, 1, 80, 25, 0x1F, frame_styles[2]));
  EXPECT_EQ(probe_console(), (console_state{2, 2, 79, 24, 1, 1, 0x1F}));
}

// The smallest window: interior (10, 5) gives a frame of 9..11 by 4..6, nine cells or 18 bytes.
TEST_F(StackTest, OneCellInteriorOpensAThreeByThreeWindow) {
  windowtype* w = makewindow(10, 5, 10, 5, 0x1E, 1, "");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size, 18);
  screen_image want = background;
  const std::uint8_t rows[3][3] = {{0xDA, 0xC4, 0xBF}, {0xB3, ' ', 0xB3}, {0xC0, 0xC4, 0xD9}};
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = 0; dx < 3; ++dx) at(want, 9 + dx, 4 + dy) = cell_of(rows[dy][dx], 0x1E);
  expect_screen(want);
  EXPECT_EQ(probe_console(), (console_state{10, 5, 10, 5, 1, 1, 0x1E}));
  for (int y = 4; y <= 6; ++y)
    for (int x = 9; x <= 11; ++x) EXPECT_EQ(saved_at(w, x, y), at(background, x, y));
}

class FrameStyle : public WindowTest, public ::testing::WithParamInterface<int> {};

// The interior 11..29 by 6..9 puts the frame at 10..30 by 5..10, which is what `framed` is given.
TEST_P(FrameStyle, DrawsItsCharactersAroundABlankInterior) {
  const int s = GetParam();
  ASSERT_NE(makewindow(11, 6, 29, 9, 0x3A, static_cast<std::uint8_t>(s), ""), nullptr);
  expect_screen(framed(background, 10, 5, 30, 10, 0x3A, frame_styles[s]));
}

INSTANTIATE_TEST_SUITE_P(Stack, FrameStyle, ::testing::Range(0, 4));

// Compares with literal cells instead of frame_styles, so a mistake made in both the table and the
// drawing would still show. The attribute is the high byte: 0x70 with 0xB3 is 0x70B3. Rows 6 to 9
// leave out the corners.
TEST_F(StackTest, StyleThreeHasASingleLeftEdgeAndADoubleRightEdge) {
  ASSERT_NE(makewindow(11, 6, 29, 9, 0x70, 3, ""), nullptr);
  const screen_image s = read_screen();
  for (int y = 6; y <= 9; ++y) {
    EXPECT_EQ(at(s, 10, y), 0x70B3) << "row " << y;
    EXPECT_EQ(at(s, 30, y), 0x70BA) << "row " << y;
  }
}

// ---- titles ----

struct title_case {
  const char* name;
  std::string title;
  int first_column;  // 0: not drawn
};
void PrintTo(const title_case& c, std::ostream* os) { *os << c.name; }

class Title : public WindowTest, public ::testing::WithParamInterface<title_case> {};

// The frame runs from column 10 to 30: right - left is 20.
TEST_P(Title, IsCentredOnTheTopLineOrLeftOut) {
  const title_case& c = GetParam();
  ASSERT_NE(makewindow(11, 6, 29, 9, 0x4E, 2, c.title.c_str()), nullptr);
  screen_image want = framed(background, 10, 5, 30, 10, 0x4E, frame_styles[2]);
  // The title replaces cells of the top line, row 5, and takes the frame's attribute.
  if (c.first_column != 0)
    for (std::size_t i = 0; i < c.title.size(); ++i)
      at(want, c.first_column + static_cast<int>(i), 5) =
          cell_of(static_cast<std::uint8_t>(c.title[i]), 0x4E);
  expect_screen(want);
  EXPECT_EQ(probe_console(), (console_state{11, 6, 29, 9, 1, 1, 0x4E}));
}

// The start column is 10 + (21 - length) / 2, rounded down, for a frame 21 cells wide: length 8
// gives 16, 7 gives 17, 1 gives 20. Length 20 starts at 10 and overwrites the top left corner.
// Length 21 would still fit the frame's width, but the limit is right - left, so it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Stack, Title,
    ::testing::Values(title_case{"eight_chars_from_16", " ERROR  ", 16},  // 5 free left, 6 right
                      title_case{"seven_chars_even_split", " TITLE ", 17},
                      title_case{"one_char", "T", 20},
                      title_case{"exactly_right_minus_left_on_the_corner", std::string(20, 'W'), 10},
                      title_case{"one_longer_is_left_out", std::string(21, 'W'), 0},
                      title_case{"empty", "", 0}),
    [](const ::testing::TestParamInfo<title_case>& i) { return i.param.name; });

// ---- deleting ----

TEST_F(StackTest, DeletingGivesBackScreenTextWindowAndCursorButNotTheAttribute) {
  // Cursor (5, 7) has to come back once the last window is deleted; attribute 0x03 must not.
  con::gotoxy(5, 7);
  con::textattr(0x03);
  const screen_image before_p = read_screen();

  windowtype* p = makewindow(10, 5, 40, 12, 0x1E, 2, " P ");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(probe_console(), (console_state{10, 5, 40, 12, 1, 1, 0x1E}));
  con::cputs("inside P\n\rsecond row");
  con::gotoxy(6, 3);
  // Taken after P has text in it, so Q's saved image is checked against P's contents and not just
  // a blank interior.
  const screen_image before_q = read_screen();

  windowtype* q = makewindow(30, 10, 60, 20, 0x4F, 1, " Q ");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(windowchain, q);
  // `next` leads to the older window beneath and `previous` to the newer one above; both end in
  // null.
  EXPECT_EQ(q->next, p);
  EXPECT_EQ(q->previous, nullptr);
  EXPECT_EQ(p->previous, q);
  EXPECT_EQ(p->next, nullptr);
  for (int y = q->top; y <= q->bottom; ++y)
    for (int x = q->left; x <= q->right; ++x) ASSERT_EQ(saved_at(q, x, y), at(before_q, x, y));
  con::cputs("inside Q");
  // An attribute that neither window was opened with: finding it after the delete proves that the
  // delete restored neither P's 0x1E nor any earlier one.
  con::textattr(0x5D);

  ASSERT_EQ(deletewindow(q), 0);
  EXPECT_EQ(windowchain, p);
  EXPECT_EQ(p->previous, nullptr);
  expect_screen(before_q);
  EXPECT_EQ(probe_console(), (console_state{10, 5, 40, 12, 6, 3, 0x5D}));

  con::textattr(0x61);
  ASSERT_EQ(deletewindow(p), 0);
  EXPECT_EQ(windowchain, nullptr);
  expect_screen(before_p);
  // With no window left, the text window is the full screen again and the cursor is where it stood
  // before P opened.
  EXPECT_EQ(probe_console(), (console_state{1, 1, 80, 25, 5, 7, 0x61}));
}

TEST_F(StackTest, DeletingAWindowNotOnTopChangesNothing) {
  // On an empty stack windowchain is null too, so merely comparing the argument with the top
  // window would let this call through.
  EXPECT_EQ(deletewindow(nullptr), -1) << "empty stack";
  windowtype* p = makewindow(10, 5, 40, 12, 0x1E, 2, " P ");
  windowtype* q = makewindow(30, 10, 60, 20, 0x4F, 2, " Q ");
  ASSERT_NE(q, nullptr);
  con::gotoxy(3, 2);
  ASSERT_EQ(makewindow(0, 0, 0, 0, 0, 0, ""), nullptr);  // windowerr is WE_BADC now
  const screen_image before = read_screen();
  const console_state state = probe_console();
  const auto saved_p = saved_image(p), saved_q = saved_image(q);

  EXPECT_EQ(deletewindow(p), -1);
  EXPECT_EQ(deletewindow(nullptr), -1);
  // Still the value from the refused opening above; a delete that reset windowerr to WE_OK would
  // fail here.
  EXPECT_EQ(windowerr, WE_BADC);
  EXPECT_EQ(windowchain, q);
  EXPECT_EQ(q->next, p);
  EXPECT_EQ(p->previous, q);
  expect_screen(before);
  EXPECT_EQ(probe_console(), state);
  EXPECT_EQ(saved_image(p), saved_p);
  EXPECT_EQ(saved_image(q), saved_q);
}

// ---- out of memory ----

struct omem_case {
  const char* name;
  int failing;  // which allocation of the opening fails: 1 the record, 2 its saved image
};
void PrintTo(const omem_case& c, std::ostream* os) { *os << c.name; }

class OpenWithoutMemory : public WindowTest, public ::testing::WithParamInterface<omem_case> {};

// The leak check of the sanitizer build catches a record that is not released.
TEST_P(OpenWithoutMemory, FailsAndChangesNothing) {
  windowtype* p = makewindow(10, 5, 40, 12, 0x1E, 2, " P ");
  ASSERT_NE(p, nullptr);
  con::gotoxy(7, 2);
  con::textattr(0x2C);
  const screen_image before = read_screen();
  const console_state state = probe_console();

  // Counted from this call, so P's own allocations do not matter: 1 hits Q's record, 2 its saved
  // image, when the record already exists and has to be released.
  fail_allocation(GetParam().failing);
  EXPECT_EQ(makewindow(20, 8, 50, 15, 0x4F, 2, " Q "), nullptr);
  EXPECT_EQ(windowerr, WE_OMEM);
  EXPECT_EQ(allocations_seen(), GetParam().failing) << "stops at the failed allocation";
  stop_failing_allocations();
  EXPECT_EQ(windowchain, p);
  EXPECT_EQ(p->previous, nullptr);
  expect_screen(before);
  EXPECT_EQ(probe_console(), state);

  // The stack still works: a window opens and closes normally.
  windowtype* q = makewindow(20, 8, 50, 15, 0x4F, 2, " Q ");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(deletewindow(q), 0);
  expect_screen(before);
}

INSTANTIATE_TEST_SUITE_P(Stack, OpenWithoutMemory,
                         ::testing::Values(omem_case{"record", 1}, omem_case{"saved_image", 2}),
                         [](const ::testing::TestParamInfo<omem_case>& i) { return i.param.name; });

TEST_F(StackTest, NoMemoryForTheFrameOpensTheWindowUndrawn) {
  windowtype* p = makewindow(10, 5, 40, 12, 0x1E, 2, " P ");
  ASSERT_NE(p, nullptr);
  con::gotoxy(7, 2);
  con::textattr(0x2C);
  const screen_image before = read_screen();

  // The first two allocations, record and saved image, succeed; the third is the one for drawing
  // the frame, and its loss does not make the opening fail.
  fail_allocation(3);
  windowtype* q = makewindow(21, 8, 49, 15, 0x4F, 2, " Q ");  // frame columns 20..50
  stop_failing_allocations();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(windowerr, WE_OK);

  screen_image want = before;  // no frame, no blanking: only the title is written
  // Centred as usual: frame 20..50 is 31 cells wide, so three characters start at 20 + (31 - 3) /
  // 2 = 34, on the frame's top row 7.
  at(want, 34, 7) = cell_of(' ', 0x4F);
  at(want, 35, 7) = cell_of('Q', 0x4F);
  at(want, 36, 7) = cell_of(' ', 0x4F);
  expect_screen(want);
  for (int y = q->top; y <= q->bottom; ++y)
    for (int x = q->left; x <= q->right; ++x) ASSERT_EQ(saved_at(q, x, y), at(before, x, y));
  EXPECT_EQ(q->attr, 0x4F);
  EXPECT_EQ(probe_console(), (console_state{21, 8, 49, 15, 1, 1, 0x4F}));
  EXPECT_EQ(windowchain, q);
  EXPECT_EQ(q->next, p);
  EXPECT_EQ(p->previous, q);
  // Opening Q stored P's cursor in P's record, which is where deleting Q finds it again.
  EXPECT_EQ(p->xpos, 7);
  EXPECT_EQ(p->ypos, 2);

  // The saved image was taken although nothing was drawn, so the delete also removes the lone
  // title.
  ASSERT_EQ(deletewindow(q), 0);
  expect_screen(before);
}

}  // namespace

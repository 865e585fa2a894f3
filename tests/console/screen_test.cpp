// The screen model: window output, the text window, the cursor, cell images and the
// rules of standard output on the console.
#include "platform/console/screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using con::cell;
using con::cell_at;
using con::screen;

constexpr int marker_attr = 0x42;

// Every cell '.' in an attribute that window output never uses, so any cell written,
// moved or left alone shows.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con::reset(s);
    for (cell& c : s.cells) c = static_cast<cell>(marker_attr << 8 | '.');
  }
  std::string row_text(int y, int left, int right) const {
    std::string t;
    for (int x = left; x <= right; ++x) t += static_cast<char>(cell_at(s, x, y) & 0xFF);
    return t;
  }
  int attr_at(int x, int y) const { return cell_at(s, x, y) >> 8; }
  void write(const std::string& text) { con::window_write(s, text.data(), text.size()); }
  void out(const std::string& text) { con::stdout_write(s, text.data(), text.size()); }
  // Moves the cursor to an absolute position, as standard output may leave it anywhere.
  void put_cursor(int x, int y) {
    s.x = x;
    s.y = y;
  }
  screen s;
};

struct window_case {
  const char* name;
  const char* text;
  const char* rows[3];  // the 4 x 3 text window afterwards
  int x, y;             // cursor afterwards, relative
};

// A 4 x 3 window at (5,5)-(8,7) in attribute 0x1E, cursor at its (1,1). A ' ' is a blank
// scrolled in; '.' is a cell window output did not write (attribute kept).
const window_case window_cases[] = {
    {"plain", "ab", {"ab..", "....", "...."}, 3, 1},
    {"cr_to_left_column", "ab\rc", {"cb..", "....", "...."}, 2, 1},
    {"lf_keeps_column", "ab\ncd", {"ab..", "..cd", "...."}, 1, 3},
    {"line_end_pair", "ab\n\rcd", {"ab..", "cd..", "...."}, 3, 2},
    {"exactly_full_row_wraps", "abcd", {"abcd", "....", "...."}, 1, 2},
    {"wrap_past_right_column", "abcdef", {"abcd", "ef..", "...."}, 3, 2},
    {"lf_past_bottom_scrolls", "ab\n\rcd\n\ref\n\rgh", {"cd..", "ef..", "gh  "}, 3, 3},
    {"bottom_right_cell_scrolls_at_once", "abcdefghijkl", {"efgh", "ijkl", "    "}, 1, 3},
    {"bare_lfs_scroll_untouched_rows", "\n\n\n", {"....", "....", "    "}, 1, 3},
    {"scroll_twice", "abcdefghijklmnop", {"ijkl", "mnop", "    "}, 1, 3},
    {"writing_on_after_a_scroll", "abcdefghijklmn", {"efgh", "ijkl", "mn  "}, 3, 3},
};

class WindowOutput : public ScreenTest, public ::testing::WithParamInterface<window_case> {};

TEST_P(WindowOutput, WritesWrapsAndScrollsInsideTheTextWindow) {
  const window_case& c = GetParam();
  ASSERT_TRUE(con::set_window(s, 5, 5, 8, 7));
  s.attr = 0x1E;
  write(c.text);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(row_text(5 + row, 5, 8), c.rows[row]) << "window row " << row + 1;
    for (int x = 5; x <= 8; ++x) {
      const char ch = c.rows[row][x - 5];
      EXPECT_EQ(attr_at(x, 5 + row), ch == '.' ? marker_attr : 0x1E)
          << "attribute at (" << x << "," << 5 + row << ")";
    }
  }
  EXPECT_EQ(con::cursor_x(s), c.x);
  EXPECT_EQ(con::cursor_y(s), c.y);
  // Nothing outside the text window moved.
  for (int y = 1; y <= con::screen_rows; ++y) {
    for (int x = 1; x <= con::screen_cols; ++x) {
      if (x >= 5 && x <= 8 && y >= 5 && y <= 7) continue;
      ASSERT_EQ(cell_at(s, x, y), marker_attr << 8 | '.') << "(" << x << "," << y << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowOutput, ::testing::ValuesIn(window_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A name's cells: CR and LF are characters like any other (their glyphs), placed and
// wrapped as window output places characters, never moves of the cursor.
TEST_F(ScreenTest, CellsOfANameAreCharactersEvenCrAndLf) {
  ASSERT_TRUE(con::set_window(s, 5, 5, 8, 7));
  s.attr = 0x1E;
  const std::string cells = "a\rb\nc";
  con::window_write_cells(s, cells.data(), cells.size());
  EXPECT_EQ(row_text(5, 5, 8), "a\rb\n");
  EXPECT_EQ(row_text(6, 5, 8), "c...");
  EXPECT_EQ(attr_at(6, 5), 0x1E);
  EXPECT_EQ(con::cursor_x(s), 2);
  EXPECT_EQ(con::cursor_y(s), 2);
}

TEST_F(ScreenTest, OneCellWindowScrollsItsOnlyCellAway) {
  ASSERT_TRUE(con::set_window(s, 40, 12, 40, 12));
  s.attr = 0x5A;
  write("X");
  EXPECT_EQ(cell_at(s, 40, 12), 0x5A << 8 | ' ');
  EXPECT_EQ(con::cursor_x(s), 1);
  EXPECT_EQ(con::cursor_y(s), 1);
}

TEST_F(ScreenTest, WindowOutputFromACursorOutsideTheWindowStartsInsideIt) {
  ASSERT_TRUE(con::set_window(s, 5, 5, 8, 7));
  s.attr = 0x1E;
  put_cursor(12, 9);  // right of and below the window, where standard output left it
  write("a");
  EXPECT_EQ(cell_at(s, 8, 7), 0x1E << 8 | ' ') << "bottom-right cell written, then scrolled";
  EXPECT_EQ(row_text(6, 5, 8), "...a");
  EXPECT_EQ(row_text(9, 10, 14), ".....");
}

TEST_F(ScreenTest, ClearWindowBlanksOnlyTheWindowAndHomesTheCursor) {
  ASSERT_TRUE(con::set_window(s, 3, 2, 6, 3));
  s.attr = 0x03;
  put_cursor(5, 3);
  con::clear_window(s);
  for (int y = 1; y <= 4; ++y)
    for (int x = 1; x <= 8; ++x) {
      const bool inside = x >= 3 && x <= 6 && y >= 2 && y <= 3;
      EXPECT_EQ(cell_at(s, x, y), inside ? (0x03 << 8 | ' ') : (marker_attr << 8 | '.'))
          << "(" << x << "," << y << ")";
    }
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.y, 2);
}

struct rect_case {
  int left, top, right, bottom;
  bool valid;
};

const rect_case rect_cases[] = {
    {1, 1, 80, 25, true},  {80, 25, 80, 25, true}, {5, 5, 5, 5, true},  {2, 10, 78, 13, true},
    {1, 1, 81, 25, false}, {1, 1, 80, 26, false},  {0, 1, 80, 25, false}, {1, 0, 80, 25, false},
    {5, 6, 9, 5, false},   {9, 5, 5, 6, false},    {-3, 1, 4, 2, false},
};

TEST_F(ScreenTest, WindowIsSetOnlyForARectangleWithinTheScreen) {
  for (const rect_case& c : rect_cases) {
    SCOPED_TRACE(testing::Message() << "window(" << c.left << "," << c.top << "," << c.right
                                    << "," << c.bottom << ")");
    ASSERT_TRUE(con::set_window(s, 10, 10, 20, 15));
    ASSERT_TRUE(con::move_cursor(s, 3, 4));
    EXPECT_EQ(con::set_window(s, c.left, c.top, c.right, c.bottom), c.valid);
    if (c.valid) {
      EXPECT_EQ(s.win.left, c.left);
      EXPECT_EQ(s.win.top, c.top);
      EXPECT_EQ(s.win.right, c.right);
      EXPECT_EQ(s.win.bottom, c.bottom);
      EXPECT_EQ(s.x, c.left);
      EXPECT_EQ(s.y, c.top);
    } else {
      EXPECT_EQ(s.win.left, 10);
      EXPECT_EQ(s.win.top, 10);
      EXPECT_EQ(s.win.right, 20);
      EXPECT_EQ(s.win.bottom, 15);
      EXPECT_EQ(s.x, 12);
      EXPECT_EQ(s.y, 13);
    }
  }
}

TEST_F(ScreenTest, GotoxyIsRelativeToTheWindowAndIgnoredOutsideIt) {
  ASSERT_TRUE(con::set_window(s, 10, 10, 20, 15));  // 11 x 6
  const struct {
    int x, y;
    bool moves;
  } cases[] = {{1, 1, true},  {11, 6, true},  {4, 2, true},  {0, 1, false}, {1, 0, false},
               {12, 1, false}, {1, 7, false}, {-1, 3, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gotoxy(" << c.x << "," << c.y << ")");
    ASSERT_TRUE(con::move_cursor(s, 5, 5));
    EXPECT_EQ(con::move_cursor(s, c.x, c.y), c.moves);
    EXPECT_EQ(con::cursor_x(s), c.moves ? c.x : 5);
    EXPECT_EQ(con::cursor_y(s), c.moves ? c.y : 5);
    EXPECT_EQ(s.x, 9 + (c.moves ? c.x : 5)) << "absolute column";
  }
}

TEST_F(ScreenTest, CellImagesAreRowByRowAndBadRectanglesCopyNothing) {
  for (int i = 0; i < con::screen_rows * con::screen_cols; ++i) s.cells[i] = static_cast<cell>(i + 1);
  std::vector<cell> image(3 * 2, 0xBEEF);
  ASSERT_TRUE(con::get_rect(s, 10, 4, 12, 5, image.data()));
  EXPECT_EQ(image, (std::vector<cell>{cell_at(s, 10, 4), cell_at(s, 11, 4), cell_at(s, 12, 4),
                                      cell_at(s, 10, 5), cell_at(s, 11, 5), cell_at(s, 12, 5)}));

  const std::vector<cell> put = {0x1141, 0x1242, 0x1343, 0x1444, 0x1545, 0x1646};
  ASSERT_TRUE(con::put_rect(s, 78, 24, 80, 25, put.data()));
  EXPECT_EQ(cell_at(s, 78, 24), 0x1141);
  EXPECT_EQ(cell_at(s, 80, 24), 0x1343);
  EXPECT_EQ(cell_at(s, 78, 25), 0x1444);
  EXPECT_EQ(cell_at(s, 80, 25), 0x1646);
  EXPECT_EQ(cell_at(s, 77, 24), (23 * 80 + 77));

  for (const rect_case& c : rect_cases) {
    if (c.valid) continue;
    SCOPED_TRACE(testing::Message() << "(" << c.left << "," << c.top << ")-(" << c.right << ","
                                    << c.bottom << ")");
    std::vector<cell> sentinel(80 * 26, 0xBEEF);
    EXPECT_FALSE(con::get_rect(s, c.left, c.top, c.right, c.bottom, sentinel.data()));
    EXPECT_EQ(sentinel, std::vector<cell>(80 * 26, 0xBEEF));
    const screen before = s;
    EXPECT_FALSE(con::put_rect(s, c.left, c.top, c.right, c.bottom, sentinel.data()));
    EXPECT_TRUE(std::equal(std::begin(s.cells), std::end(s.cells), std::begin(before.cells)));
  }
}

struct stdout_case {
  const char* name;
  int x, y, column;  // cursor (absolute) and standard output's column count before
  std::string text;
  int from;              // first column of row y shown in expected
  std::string expected;  // characters of row y from that column
  int end_x, end_y, end_column;
};

// Row y starts as '.' everywhere. Tabs write blanks up to the next multiple of 8 of the
// column count, wherever the cursor stands.
const stdout_case stdout_cases[] = {
    {"plain", 10, 3, 0, "abc", 9, ".abc.", 13, 3, 3},
    // The filename prompt's fillers: from screen column 46 (download) or 41 (upload)
    // with nothing written before, both end at column 76.
    {"download_filler", 46, 13, 0, " \t\t\t       ", 45, "." + std::string(31, ' ') + ".", 77, 13, 31},
    {"upload_filler", 41, 13, 0, " \t\t\t\t    ", 40, "." + std::string(36, ' ') + ".", 77, 13, 36},
    {"tab_counts_from_own_column_not_cursor", 20, 4, 3, "\tX", 19, ".     X.", 26, 4, 9},
    {"tab_on_a_stop_goes_a_full_eight", 1, 4, 8, "\tX", 1, "        X.", 10, 4, 17},
    {"cr_resets_column_and_count", 30, 6, 5, "ab\r\tX", 1, "        X", 10, 6, 9},
    {"backspace_moves_back_without_erasing", 10, 3, 2, "ab\bc", 10, "ac.", 12, 3, 4},
    {"bell_writes_nothing", 10, 3, 0, "a\ab", 10, "ab.", 12, 3, 2},
    {"escape_byte_is_a_character", 10, 3, 0, "\x1b", 10, "\x1b.", 11, 3, 1},
};

class StdoutOnConsole : public ScreenTest, public ::testing::WithParamInterface<stdout_case> {};

TEST_P(StdoutOnConsole, ReplacesCharactersOnlyAndExpandsTabs) {
  const stdout_case& c = GetParam();
  ASSERT_TRUE(con::set_window(s, 2, 10, 78, 13));
  s.attr = 0x71;  // must not colour anything standard output writes
  for (int x = 1; x <= con::screen_cols; ++x)  // every cell its own attribute
    cell_at(s, x, c.y) = static_cast<cell>((x & 0x7F) << 8 | '.');
  put_cursor(c.x, c.y);
  s.out_column = c.column;
  out(c.text);
  EXPECT_EQ(row_text(c.y, c.from, c.from + static_cast<int>(c.expected.size()) - 1), c.expected);
  for (int x = 1; x <= con::screen_cols; ++x) EXPECT_EQ(attr_at(x, c.y), x & 0x7F) << "column " << x;
  EXPECT_EQ(s.x, c.end_x);
  EXPECT_EQ(s.y, c.end_y);
  EXPECT_EQ(s.out_column, c.end_column);
}

INSTANTIATE_TEST_SUITE_P(Cases, StdoutOnConsole, ::testing::ValuesIn(stdout_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ScreenTest, StdoutLineFeedIsCrLfAndResetsTheCount) {
  put_cursor(30, 6);
  s.out_column = 5;
  out("ab\ncd");
  EXPECT_EQ(row_text(6, 30, 32), "ab.");
  EXPECT_EQ(row_text(7, 1, 3), "cd.");
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.y, 7);
  EXPECT_EQ(s.out_column, 2);
}

TEST_F(ScreenTest, StdoutIgnoresTheTextWindowAndWrapsAtTheScreenEdge) {
  ASSERT_TRUE(con::set_window(s, 5, 5, 10, 6));
  ASSERT_TRUE(con::move_cursor(s, 6, 2));  // the window's last cell: screen (10,6)
  out("xyz");
  EXPECT_EQ(row_text(6, 9, 13), ".xyz.");
  EXPECT_EQ(row_text(7, 5, 10), "......") << "no wrap at the window's right column";

  put_cursor(79, 20);
  out("abc");
  EXPECT_EQ(row_text(20, 78, 80), ".ab");
  EXPECT_EQ(row_text(21, 1, 2), "c.");
  EXPECT_EQ(s.x, 2);
  EXPECT_EQ(s.y, 21);
}

TEST_F(ScreenTest, StdoutScrollsTheWholeScreenPastTheBottomRow) {
  ASSERT_TRUE(con::set_window(s, 5, 5, 10, 6));  // does not confine the scroll
  for (int y = 1; y <= con::screen_rows; ++y)
    for (int x = 1; x <= con::screen_cols; ++x)
      cell_at(s, x, y) = static_cast<cell>(y << 8 | ('a' + (x + y) % 26));
  const screen before = s;
  put_cursor(1, 25);
  out("X\nY");
  for (int y = 1; y <= 23; ++y)
    for (int x = 1; x <= con::screen_cols; ++x)
      ASSERT_EQ(cell_at(s, x, y), cell_at(before, x, y + 1)) << "(" << x << "," << y << ")";
  EXPECT_EQ(cell_at(s, 1, 24), 25 << 8 | 'X');
  for (int x = 2; x <= con::screen_cols; ++x)
    ASSERT_EQ(cell_at(s, x, 24), cell_at(before, x, 25)) << "old bottom row, column " << x;
  // The new bottom row is blank in the attribute under the cursor when the line fed.
  EXPECT_EQ(cell_at(s, 1, 25), 25 << 8 | 'Y');
  for (int x = 2; x <= con::screen_cols; ++x) ASSERT_EQ(cell_at(s, x, 25), 25 << 8 | ' ') << x;
  EXPECT_EQ(s.x, 2);
  EXPECT_EQ(s.y, 25);
}

TEST_F(ScreenTest, StdoutWritingTheBottomRightCellScrollsAtOnce) {
  put_cursor(80, 25);
  out("z");
  EXPECT_EQ(cell_at(s, 80, 24), marker_attr << 8 | 'z');
  EXPECT_EQ(row_text(25, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 25);
}

TEST_F(ScreenTest, RubOutBlanksThePreviousCharacterAndKeepsItsAttribute) {
  put_cursor(2, 8);
  out("ab");
  con::stdout_rub_out(s);
  EXPECT_EQ(row_text(8, 1, 4), ".a .");
  EXPECT_EQ(attr_at(3, 8), marker_attr);
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.out_column, 1);

  put_cursor(1, 8);  // at column 1 it goes back to the end of the row above
  con::stdout_rub_out(s);
  EXPECT_EQ(s.x, 80);
  EXPECT_EQ(s.y, 7);
  EXPECT_EQ(row_text(7, 80, 80), " ");

  put_cursor(1, 1);
  const screen before = s;
  con::stdout_rub_out(s);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 1);
  EXPECT_EQ(cell_at(s, 1, 1), cell_at(before, 1, 1));
}

}  // namespace

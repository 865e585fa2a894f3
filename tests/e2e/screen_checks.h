// Checks of the program's screen as the end-to-end tests read it back: texts in their
// colours, window frames, the message windows, the cleared screen around them, and a
// window gone since an earlier picture of the screen.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/screen_geometry.h"
#include "tests/e2e/screen_picture.h"
#include "tests/e2e/term.h"

namespace e2e {

// The number that stands from column x of row y (a transfer window's running count), or -1.
inline long long count_at(const Term& t, int x, int y) {
  std::string row = t.text(x, t.cols(), y);
  std::size_t n = 0;
  while (n < row.size() && std::isdigit(static_cast<unsigned char>(row[n]))) ++n;
  return n == 0 ? -1 : std::stoll(row.substr(0, n));
}

// `text` (UTF-8, one cell per character) stands at column x of row y, every one of its
// cells in attribute attr.
inline testing::AssertionResult text_at(const Term& t, int x, int y, std::string_view text, int attr) {
  int last = x + cells_of(text) - 1;
  if (x < 1 || last > t.cols() || y < 1 || y > t.rows())
    return testing::AssertionFailure() << "\"" << text << "\" at (" << x << "," << y << ") leaves the screen";
  std::string shown = t.text(x, last, y);
  if (shown != text) {
    return testing::AssertionFailure() << "row " << y << " from column " << x << " reads \"" << shown
                                       << "\", not \"" << text << "\"\n" << t.dump();
  }
  for (int c = x; c <= last; ++c) {
    if (t.attr(c, y) != attr) {
      return testing::AssertionFailure() << "cell (" << c << "," << y << ") of \"" << text << "\" has attribute 0x"
                                         << std::hex << t.attr(c, y) << ", not 0x" << attr << std::dec << "\n"
                                         << t.dump_colours();
    }
  }
  return testing::AssertionSuccess();
}

// Every cell of r is a blank in attr.
inline testing::AssertionResult blank_in(const Term& t, Rect r, int attr) {
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      if (t.ch(x, y) != U' ' || t.attr(x, y) != attr) {
        return testing::AssertionFailure() << "cell (" << x << "," << y << ") is not a blank in 0x" << std::hex
                                           << attr << std::dec << "\n" << t.dump() << t.dump_colours();
      }
    }
  }
  return testing::AssertionSuccess();
}

// A double-line frame on the rectangle r, in attr, with `title` (if any) from its
// centre as the window library places it; the interior is not looked at.
inline testing::AssertionResult frame_at(const Term& t, Rect r, int attr, std::string_view title = "") {
  auto bad = [&](int x, int y, const char* what) {
    return testing::AssertionFailure() << "frame " << r.left << ".." << r.right << " x " << r.top << ".."
                                       << r.bottom << ": " << what << " at (" << x << "," << y << ")\n"
                                       << t.dump() << t.dump_colours();
  };
  int title_from = (r.left + r.right - static_cast<int>(title.size()) + 1) / 2;
  int title_to = title_from + static_cast<int>(title.size()) - 1;
  for (int x = r.left; x <= r.right; ++x) {
    for (int y : {r.top, r.bottom}) {
      char32_t want = x == r.left ? (y == r.top ? U'╔' : U'╚') : x == r.right ? (y == r.top ? U'╗' : U'╝') : U'═';
      bool in_title = y == r.top && !title.empty() && x >= title_from && x <= title_to;
      if (in_title) want = static_cast<unsigned char>(title[static_cast<size_t>(x - title_from)]);
      if (t.ch(x, y) != want) return bad(x, y, in_title ? "wrong title character" : "wrong frame character");
      if (t.attr(x, y) != attr) return bad(x, y, "wrong attribute");
    }
  }
  for (int y = r.top + 1; y < r.bottom; ++y) {
    for (int x : {r.left, r.right}) {
      if (t.ch(x, y) != U'║') return bad(x, y, "wrong frame character");
      if (t.attr(x, y) != attr) return bad(x, y, "wrong attribute");
    }
  }
  return testing::AssertionSuccess();
}

// The whole screen is blank in the screen colour except inside the given rectangles.
inline testing::AssertionResult screen_clear_except(const Term& t, const std::vector<Rect>& kept) {
  for (int y = 1; y <= t.rows(); ++y) {
    for (int x = 1; x <= t.cols(); ++x) {
      bool inside = false;
      for (const Rect& r : kept) inside = inside || r.contains(x, y);
      if (!inside && (t.ch(x, y) != U' ' || t.attr(x, y) != kScreenAttr)) {
        return testing::AssertionFailure() << "cell (" << x << "," << y
                                           << ") is not a blank of the cleared screen\n"
                                           << t.dump() << t.dump_colours();
      }
    }
  }
  return testing::AssertionSuccess();
}

// The bottom window `gone` has been deleted since `before` (Picture::of the screen then):
// its cells that none of the windows above it (`above`) covers are the cleared screen
// again, and every other cell, those of the windows above included, is as it was.
inline testing::AssertionResult window_removed(const Term& t, const Picture& before, Rect gone,
                                               const std::vector<Rect>& above) {
  Picture want = before;
  for (int y = gone.top; y <= gone.bottom; ++y) {
    for (int x = gone.left; x <= gone.right; ++x) {
      bool covered = false;
      for (const Rect& r : above) covered = covered || r.contains(x, y);
      if (!covered) want.set(x, y, Look{});
    }
  }
  std::string diff = differences(want, t);
  if (diff.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "after the window " << gone.left << ".." << gone.right << " x " << gone.top
                                     << ".." << gone.bottom << " went:\n"
                                     << diff << t.dump() << t.dump_colours();
}

// The message window with this title and message, as it stands after a fatal failure:
// frame and title in red on light grey, the message in black on light grey from the
// interior's first column, blanks after it.
inline testing::AssertionResult message_window(const Term& t, std::string_view title, std::string_view msg) {
  Rect f = message_frame(msg);
  if (auto r = frame_at(t, f, 0x74, title); !r) return r;
  if (auto r = text_at(t, message_column(msg), kMessageRow, msg, 0x70); !r) return r;
  return blank_in(t, {message_column(msg) + cells_of(msg), kMessageRow, f.right - 1, kMessageRow}, 0x74);
}

// The end of a run that failed with a message: only the message window is left on the
// cleared screen, the cursor on column 1 of row 23.
inline testing::AssertionResult ended_with_message(const Term& t, std::string_view title, std::string_view msg) {
  if (auto r = message_window(t, title, msg); !r) return r;
  if (auto r = screen_clear_except(t, {message_frame(msg)}); !r) return r;
  if (t.cursor() != Pos{1, 23})
    return testing::AssertionFailure() << "cursor at " << t.cursor() << ", not (1,23)\n" << t.dump();
  return testing::AssertionSuccess();
}

// The insufficient-space window with the needed and the available bytes.
inline testing::AssertionResult space_refused(const Term& t, long long needed, long long available) {
  if (!t.contains(" ERROR Available Disk Space "))
    return testing::AssertionFailure() << "no insufficient-space window\n" << t.dump();
  const std::string figures =
      "Needed space = " + std::to_string(needed) + "   Available disk space = " + std::to_string(available);
  if (!t.contains(figures)) return testing::AssertionFailure() << "expected \"" << figures << "\"\n" << t.dump();
  return testing::AssertionSuccess();
}

}  // namespace e2e

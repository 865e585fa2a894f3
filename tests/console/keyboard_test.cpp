// Keys and lines from standard input, fed through pipes: key sequences from a terminal,
// the line editor and its echo, and lines from a file or pipe.
#include "platform/console/keyboard.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using con::cell_at;

// The read end of a pipe holding bytes; the write end stays open while the test needs
// to show "nothing more yet" rather than "end of input".
class Input {
 public:
  explicit Input(const std::string& bytes, bool close_after = true) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_fd = fds[0];
    write_fd = fds[1];
    EXPECT_EQ(write(write_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (close_after) end();
  }
  ~Input() {
    end();
    close(read_fd);
  }
  void end() {
    if (write_fd >= 0) close(write_fd);
    write_fd = -1;
  }
  int read_fd = -1;
  int write_fd = -1;
};

std::string rest_of(int fd) {
  std::string rest;
  for (int c; (c = con::read_byte(fd, nullptr)) >= 0;) rest += static_cast<char>(c);
  return rest;
}

TEST(ReadKey, KeysAndSequences) {
  const struct {
    const char* name;
    std::string bytes;
    // What successive reads give. A terminal in raw mode whose reads deliver nothing
    // has gone: input_failed, not an end of input.
    std::vector<int> keys;
  } cases[] = {
      {"letters", "yN", {'y', 'N', con::input_failed}},
      {"enter_is_cr", "\r", {13, con::input_failed}},
      {"arrow_up", "\x1b[Ay", {0, 'y', con::input_failed}},
      {"f1_ss3", "\x1bOPy", {0, 'y', con::input_failed}},
      {"f5_with_parameters", "\x1b[15~y", {0, 'y', con::input_failed}},
      {"ctrl_right_modifiers", "\x1b[1;5Cy", {0, 'y', con::input_failed}},
      {"linux_console_f1", "\x1b[[Ay", {0, 'y', con::input_failed}},
      {"alt_key", "\x1bxy", {0, 'y', con::input_failed}},
      {"utf8_in_code_page", "\xC3\xA9y", {0x82, 'y', con::input_failed}},
      {"utf8_box_line", "\xE2\x95\x94", {0xC9, con::input_failed}},
      {"utf8_not_in_code_page", "\xE2\x82\xACy", {0, 'y', con::input_failed}},
      // A sequence broken off: the byte that breaks it is the next key, not lost.
      {"utf8_lead_then_letter", "\xC3y", {0, 'y', con::input_failed}},
      {"utf8_cut_after_two_bytes", "\xE2\x82\r", {0, 13, con::input_failed}},
      {"utf8_lead_then_escape_sequence", "\xC3\x1b[Ay", {0, 0, 'y', con::input_failed}},
      {"utf8_lead_then_whole_letter", "\xC3\xC3\xA9", {0, 0x82, con::input_failed}},
      {"stray_continuation_byte", "\x80y", {0, 'y', con::input_failed}},
      {"control_byte", "\x01", {1, con::input_failed}},
      {"end_of_input", "", {con::input_failed, con::input_failed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.bytes);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(con::read_key(in.read_fd, nullptr));
    EXPECT_EQ(got, c.keys);
  }
}

TEST(ReadKey, LoneEscapeIsTheEscapeKey) {
  Input in("\x1b", false);  // nothing follows, but input has not ended
  EXPECT_EQ(con::read_key(in.read_fd, nullptr), 27);
  ASSERT_EQ(write(in.write_fd, "y", 1), 1);
  EXPECT_EQ(con::read_key(in.read_fd, nullptr), 'y');
}

// The byte that broke a sequence off waits for the next key read on its own
// descriptor: the question after the prompt reads its key whole, and another input
// never gets it.
TEST(ReadKey, AByteHeldBackBelongsToTheNextKeyOfItsInput) {
  con::screen s;
  con::reset(s);
  Input line("ab\xC3\ry");
  char buf[80];
  ASSERT_EQ(con::edit_line(line.read_fd, s, buf, sizeof buf, nullptr, true), buf);
  EXPECT_STREQ(buf, "ab\xC3");
  EXPECT_EQ(con::read_key(line.read_fd, nullptr), 'y');
  EXPECT_EQ(con::read_key(line.read_fd, nullptr), con::input_failed);

  Input first("\xC3x"), other("z");
  EXPECT_EQ(con::read_key(first.read_fd, nullptr), 0);
  EXPECT_EQ(con::read_key(other.read_fd, nullptr), 'z');
}

TEST(ReadKey, BeforeWaitRunsBeforeReading) {
  static int calls;
  calls = 0;
  Input in("ab");
  EXPECT_EQ(con::read_key(in.read_fd, [] { ++calls; }), 'a');
  EXPECT_GE(calls, 1);
}

// The filename prompt's situation: the window attribute 0x79 on the cells after the
// prompt, the cursor at screen column 46 of row 13, a current attribute the echo must
// not use.
class EditLine : public ::testing::Test {
 protected:
  void SetUp() override {
    con::reset(s);
    for (int x = 1; x <= con::screen_cols; ++x) cell_at(s, x, 13) = 0x79 << 8 | ' ';
    s.attr = 0x0F;
    s.x = 46;
    s.y = 13;
  }
  std::string echoed(int from, int to) const {
    std::string t;
    for (int x = from; x <= to; ++x) t += static_cast<char>(cell_at(s, x, 13) & 0xFF);
    return t;
  }
  con::screen s;
};

TEST_F(EditLine, TypedLines) {
  const struct {
    const char* name;
    std::string keys;
    std::size_t size;
    std::string line;
    std::string echo;  // screen columns 46..53 afterwards
    std::string rest;  // what the editor left unread
    bool utf8 = false;  // keys from a UTF-8 locale
  } cases[] = {
      {"plain", "abc\rXY", 80, "abc", "abc     ", "XY"},
      {"lf_also_ends", "abc\nX", 80, "abc", "abc     ", "X"},
      {"backspace_del", "abx\x7f" "c\r", 80, "abc", "abc     ", ""},
      {"backspace_ctrl_h", "abx\x08" "c\r", 80, "abc", "abc     ", ""},
      {"backspace_on_empty_line", "\x7f\x7f" "a\r", 80, "a", "a       ", ""},
      {"everything_erased", "ab\x7f\x7f\r", 80, "", "        ", ""},
      {"arrow_keys_ignored", "a\x1b[Db\x1b[C\r", 80, "ab", "ab      ", ""},
      {"controls_and_tab_ignored", "a\x01" "b\tc\x1b" "Od\r", 80, "abc", "abc     ", ""},
      {"non_ascii_ignored", "a\xC3\xA9" "b\r", 80, "ab", "ab      ", ""},
      // Outside UTF-8 a byte above 0x7F is one key: the letters after it stay.
      {"latin1_bytes_ignored_one_by_one", "a\xE9t\xE9" "b\r", 80, "atb", "atb     ", ""},
      {"full_buffer_ignores_further_keys", "abcdef\x7fX\r", 4, "abX", "abX     ", ""},
      // Ctrl-D ends only an empty line; after erased characters the line is empty.
      {"ctrl_d_inside_the_line_ignored", "ab\x04" "c\x04\r", 80, "abc", "abc     ", ""},
      {"ctrl_d_after_erasing", "ab\x7f\x7f\x04" "x", 80, "", "        ", "x"},
      // In a UTF-8 locale a letter past ASCII is stored as its bytes and echoed in one
      // cell, in code page 437; Backspace takes all of its bytes back.
      {"utf8_letters", "Gr\xC3\xBC\x7f\xC3\xBC\xC3\x9F" "e.t\r", 80, "Gr\xC3\xBC\xC3\x9F" "e.t", "Gr\x81\xE1" "e.t ", "", true},
      {"utf8_backspace_to_ascii", "a\xC3\xA9\xE6\x97\xA5\x7f\x7f" "b\r", 80, "ab", "ab      ", "", true},
      {"utf8_lacking_letters_stand_in", "\xD0\x96\xF0\x9F\x98\x80z\r", 80, "\xD0\x96\xF0\x9F\x98\x80z", "\xFE\xFEz     ", "", true},
      {"utf8_emoji_backspace", "\xF0\x9F\x98\x80\x7f" "x\r", 80, "x", "x       ", "", true},
      // A character whose bytes would not all fit is refused; a shorter one still fits.
      {"utf8_refused_when_it_does_not_fit", "ab\xC3\xA9" "c\r", 4, "abc", "abc     ", "", true},
      {"utf8_fits_exactly", "a\xE6\x97\xA5" "b\r", 5, "a\xE6\x97\xA5", "\x61\xFE      ", "", true},
      // Keys that show nothing: C1 controls, direction marks and overrides, the byte order mark.
      {"utf8_invisible_keys_ignored", "a\xC2\x85\xE2\x80\x8E\xE2\x80\xAE\xEF\xBB\xBF" "b\r", 80, "ab", "ab      ", "", true},
      // Bytes that are not UTF-8 are kept as typed, each its own cell; the byte that
      // breaks a sequence off is the next key. Backspace takes back one cell's byte.
      {"utf8_latin1_byte_kept", "caf\xE9.t\r", 80, "caf\xE9.t", "caf\xE9.t  ", "", true},
      {"utf8_broken_sequence_kept", "a\xE2\x82" "xb\r", 80, "a\xE2\x82xb", "a\xE2\x82xb   ", "", true},
      {"utf8_lead_then_enter_ends_the_line", "ab\xC3\rXY", 80, "ab\xC3", "ab\xC3     ", "XY", true},
      {"utf8_lead_then_letter", "\xC3" "a\r", 80, "\xC3" "a", "\xC3" "a      ", "", true},
      {"utf8_lead_then_backspace", "ab\xE2\x7f\r", 80, "ab", "ab      ", "", true},
      {"utf8_broken_sequence_backspace", "a\xE2\x82\x7f" "b\r", 80, "a\xE2" "b", "a\xE2" "b     ", "", true},
      {"utf8_lead_then_whole_letter", "\xC3\xC3\xA9\r", 80, "\xC3\xC3\xA9", "\xC3\x82      ", "", true},
      {"utf8_stray_continuation_kept", "\x80z\r", 80, "\x80z", "\x80z      ", "", true},
      {"utf8_byte_refused_when_full", "abc\xE9\r", 4, "abc", "abc     ", "", true},
      // A sequence is dropped whole, however many parameters; a byte that cannot be in
      // it (here Enter) ends it and is the next key.
      {"csi_with_many_parameters", "a\x1b[1;2;3;4;5~b\r", 80, "ab", "ab      ", "", true},
      {"csi_cut_by_enter", "ab\x1b[1\rX", 80, "ab", "ab      ", "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Input in(c.keys);
    char buf[80];
    std::fill(std::begin(buf), std::end(buf), '#');
    ASSERT_EQ(con::edit_line(in.read_fd, s, buf, c.size, nullptr, c.utf8), buf);
    EXPECT_EQ(std::string(buf), c.line);
    EXPECT_EQ(echoed(46, 53), c.echo);
    for (int x = 1; x <= con::screen_cols; ++x)
      ASSERT_EQ(cell_at(s, x, 13) >> 8, 0x79) << "the echo keeps the attribute, column " << x;
    EXPECT_EQ(rest_of(in.read_fd), c.rest);
  }
}

TEST_F(EditLine, EnterMovesToColumnOneOfTheNextRow) {
  Input in("ab\r");
  char buf[80];
  con::edit_line(in.read_fd, s, buf, sizeof buf, nullptr);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 14);
  EXPECT_EQ(s.out_column, 0);
}

TEST_F(EditLine, EchoAdvancesStandardOutputsColumnCount) {
  s.out_column = 31;  // after the download filler
  Input in("ab");
  char buf[80];
  con::edit_line(in.read_fd, s, buf, sizeof buf, nullptr);
  EXPECT_EQ(s.out_column, 33);
  EXPECT_EQ(s.x, 48);
}

// Ctrl-D before any character is the end of input a pipe gives: no line, the buffer and
// the cursor as they were, and what follows is left for the next reader.
TEST_F(EditLine, CtrlDOnAnEmptyLineEndsTheInput) {
  for (const std::string keys : {"\x04", "\x1b[A\x01\x04", "\x04y"}) {
    SCOPED_TRACE(keys);
    SetUp();
    Input in(keys);
    char buf[8] = "keep";
    bool failed = true;
    EXPECT_EQ(con::edit_line(in.read_fd, s, buf, sizeof buf, nullptr, false, &failed), nullptr);
    EXPECT_FALSE(failed);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(s.x, 46);
    EXPECT_EQ(rest_of(in.read_fd), keys.back() == 'y' ? "y" : "");
  }
}

// A read that delivers nothing means the terminal has hung up, whatever was typed: no
// line at all, and the failure is told apart from Ctrl-D's end of input.
TEST_F(EditLine, ATerminalThatGivesNothingHasGone) {
  for (const std::string keys : {"", "ab", "\x1b[A\x01", "a\xE2\x82"}) {
    SCOPED_TRACE(keys);
    SetUp();
    Input in(keys);
    char buf[8] = "keep";
    bool failed = false;
    EXPECT_EQ(con::edit_line(in.read_fd, s, buf, sizeof buf, nullptr, true, &failed), nullptr);
    EXPECT_TRUE(failed);
  }
}

TEST_F(EditLine, EveryKeyIsShownBeforeTheNextWait) {
  static con::screen* model;
  static std::vector<std::string> seen;
  model = &s;
  seen.clear();
  Input in("ab\r");
  char buf[80];
  con::edit_line(in.read_fd, s, buf, sizeof buf, [] {
    std::string t;
    for (int x = 46; x <= 48; ++x) t += static_cast<char>(cell_at(*model, x, 13) & 0xFF);
    seen.push_back(t);
  });
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "   ");
  EXPECT_EQ(seen[1], "a  ");
  EXPECT_EQ(seen[2], "ab ");
}

TEST(ReadLine, LinesFromAFileOrPipe) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t size;
    bool line_read;
    std::string line;
    bool too_long;
    std::string rest;
    bool nul = false;
  } cases[] = {
      {"lf", "abc\nY", 80, true, "abc", false, "Y"},
      {"cr_lf", "abc\r\nY", 80, true, "abc", false, "Y"},
      {"lone_cr_is_kept", "a\rb\nY", 80, true, "a\rb", false, "Y"},
      {"cr_cr_lf", "a\r\r\n", 80, true, "a\r", false, ""},
      {"empty_line", "\nY", 80, true, "", false, "Y"},
      {"last_line_without_end", "abc", 80, true, "abc", false, ""},
      {"cr_at_end_of_input", "abc\r", 80, true, "abc", false, ""},
      {"exactly_fits", "abc\nY", 4, true, "abc", false, "Y"},
      // A longer line is read up to the first byte past the buffer and no further.
      {"too_long_stops_at_the_byte_past", "abcdefg\nY", 4, true, "abc", true, "efg\nY"},
      {"not_too_long_by_its_cr", "abc\r\nY", 4, true, "abc", false, "Y"},
      {"too_long_by_a_cr_without_lf", "abc\rx\nY", 4, true, "abc", true, "\nY"},
      {"tabs_and_blanks_kept", " a\tb \n", 80, true, " a\tb ", false, ""},
      {"end_of_input_first", "", 80, false, "", false, ""},
      // A NUL would end the name early: the line is marked, and read to its end.
      {"nul_inside", std::string("C:\\AB\0CD.TXT\ny", 14), 80, true, "C:\\AB", false, "y", true},
      {"nul_first", std::string("\0\n", 2), 80, true, "", false, "", true},
      {"nul_past_the_buffer_not_seen", std::string("abcd\0\n", 6), 4, true, "abc", true, std::string("\0\n", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.bytes);
    char buf[80] = "untouched";
    bool too_long = !c.too_long;
    bool nul = !c.nul;
    char* got = con::read_line(in.read_fd, buf, c.size, &too_long, nullptr, nullptr, &nul);
    if (c.line_read) {
      EXPECT_EQ(got, buf);
      EXPECT_EQ(std::string(buf), c.line);
    } else {
      EXPECT_EQ(got, nullptr);
      EXPECT_STREQ(buf, "untouched");
    }
    EXPECT_EQ(too_long, c.too_long);
    EXPECT_EQ(nul, c.nul);
    EXPECT_EQ(rest_of(in.read_fd), c.rest) << "read past the line";
  }
}

// A failed read is no end of input: a folder as standard input gives EISDIR.
TEST(ReadLine, AFailedReadIsNoEndOfInput) {
  const int fd = ::open(".", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[80] = "untouched";
  bool failed = false;
  EXPECT_EQ(con::read_line(fd, buf, sizeof buf, nullptr, nullptr, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(con::read_byte(fd, nullptr), con::input_failed);
  ::close(fd);

  Input in("");
  EXPECT_EQ(con::read_line(in.read_fd, buf, sizeof buf, nullptr, nullptr, &failed), nullptr);
  EXPECT_FALSE(failed) << "the end of a pipe";
}

}  // namespace

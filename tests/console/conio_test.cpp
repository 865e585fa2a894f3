// The con:: calls on the program's one screen, with no terminal: formatting, the edge
// cases of window and gotoxy, and standard input and output as files or pipes.
#include "platform/console/conio.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class Headless : public ::testing::Environment {
 public:
  void SetUp() override { con::use_no_terminal(); }
};
::testing::Environment* const headless = ::testing::AddGlobalTestEnvironment(new Headless);

std::vector<con::cell> cells(int left, int top, int right, int bottom) {
  std::vector<con::cell> v(static_cast<std::size_t>((right - left + 1) * (bottom - top + 1)));
  EXPECT_EQ(con::gettext(left, top, right, bottom, v.data()), 1);
  return v;
}

std::string text_of(const std::vector<con::cell>& v) {
  std::string t;
  for (con::cell c : v) t += static_cast<char>(c & 0xFF);
  return t;
}

// Puts a pipe in place of standard input or output for the life of the object.
class Redirect {
 public:
  Redirect(int fd, const std::string& input = "") : fd_(fd), saved_(dup(fd)) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    if (fd == STDIN_FILENO) {
      EXPECT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
      close(p[1]);
      dup2(p[0], fd);
      close(p[0]);
    } else {
      dup2(p[1], fd);
      close(p[1]);
      other_ = p[0];
    }
  }
  // What was written to the redirected standard output so far.
  std::string written() {
    dup2(saved_, fd_);  // closes the write end, so the read below ends
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(other_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
    if (other_ >= 0) close(other_);
  }

 private:
  int fd_, saved_, other_ = -1;
};

class Conio : public ::testing::Test {
 protected:
  void SetUp() override {
    con::window(1, 1, con::screen_cols, con::screen_rows);
    con::textattr(0x07);
    con::clrscr();
  }
};

TEST_F(Conio, CprintfFormatsIntoTheTextWindowInTheCurrentAttribute) {
  con::window(10, 5, 30, 8);
  con::textattr(0x1E);
  EXPECT_EQ(con::cprintf("%s=%ld", "n", 42L), 4);
  EXPECT_EQ(cells(10, 5, 13, 5), (std::vector<con::cell>{0x1E6E, 0x1E3D, 0x1E34, 0x1E32}));
  EXPECT_EQ(con::wherex(), 5);
  EXPECT_EQ(con::wherey(), 1);
  EXPECT_EQ(con::cputs("\n\rab"), 4);
  EXPECT_EQ(text_of(cells(10, 6, 12, 6)), "ab ");
  EXPECT_EQ(con::wherex(), 3);
  EXPECT_EQ(con::wherey(), 2);
}

TEST_F(Conio, OverlongFormattedTextIsCutNotOverrun) {
  const std::string huge(3000, 'x');
  EXPECT_EQ(con::cprintf("%s", huge.c_str()), 1023);
  // 1023 characters on 80 columns: twelve full rows and 63 on the thirteenth.
  EXPECT_EQ(con::wherex(), 64);
  EXPECT_EQ(con::wherey(), 13);
}

TEST_F(Conio, InvalidWindowAndGotoxyChangeNothing) {
  con::window(5, 5, 20, 10);
  con::gotoxy(3, 2);
  con::window(1, 1, 81, 25);
  con::window(1, 10, 80, 9);
  con::gotoxy(0, 1);
  EXPECT_EQ(con::wherex(), 3);
  EXPECT_EQ(con::wherey(), 2);
  con::gotoxy(16, 6);  // still the 16 x 6 window
  EXPECT_EQ(con::wherex(), 16);
  con::gotoxy(17, 6);
  EXPECT_EQ(con::wherex(), 16);
}

TEST_F(Conio, ClrscrBlanksTheWindowInTheCurrentAttribute) {
  con::cputs("zzzzzzzzzzzz");
  con::window(3, 1, 6, 2);
  con::textattr(0x30);
  con::clrscr();
  EXPECT_EQ(text_of(cells(1, 1, 8, 1)), "zz    zz");
  EXPECT_EQ(cells(3, 2, 3, 2)[0], 0x3020);
  EXPECT_EQ(con::wherex(), 1);
  EXPECT_EQ(con::wherey(), 1);
}

TEST_F(Conio, CellImagesReportBadRectangles) {
  std::vector<con::cell> image(4, 0x1F41);
  EXPECT_EQ(con::puttext(79, 24, 80, 25, image.data()), 1);
  EXPECT_EQ(cells(79, 24, 80, 25), image);
  EXPECT_EQ(con::puttext(80, 24, 81, 25, image.data()), 0);
  EXPECT_EQ(con::gettext(1, 3, 2, 2, image.data()), 0);
}

TEST_F(Conio, RedirectedStandardOutputGoesOutAsWrittenAndNotOnTheScreen) {
  const std::vector<con::cell> before = cells(1, 1, 80, 25);
  Redirect out(STDOUT_FILENO);
  EXPECT_EQ(con::printf("%s", " \t\t\t       "), 11);
  EXPECT_EQ(con::printf("Error in %s\n", "getdfree"), 18);
  EXPECT_EQ(out.written(), " \t\t\t       Error in getdfree\n");
  EXPECT_EQ(cells(1, 1, 80, 25), before);
}

TEST_F(Conio, GetchAndGetsReadStandardInputWithoutOverreading) {
  Redirect in(STDIN_FILENO, "c:\\temp\\x.txt\r\nyz");
  char line[80];
  bool too_long = true;
  EXPECT_EQ(con::gets(line, sizeof line, &too_long), line);
  EXPECT_STREQ(line, "c:\\temp\\x.txt");
  EXPECT_FALSE(too_long);
  EXPECT_EQ(con::getch(), 'y');
  EXPECT_EQ(con::getch(), 'z');
  EXPECT_EQ(con::getch(), 0) << "end of input";
  char kept[8] = "kept";
  EXPECT_EQ(con::gets(kept, sizeof kept), nullptr);
  EXPECT_STREQ(kept, "kept");
}

// An overlong line is read up to its 80th byte and no further: a line without an end
// (/dev/zero) must not be read forever.
TEST_F(Conio, OverlongRedirectedLineIsReadToTheByteThatMakesItTooLong) {
  Redirect in(STDIN_FILENO, std::string(79, 'a') + "bc\nY");
  char line[80];
  bool too_long = false;
  EXPECT_EQ(con::gets(line, sizeof line, &too_long), line);
  EXPECT_EQ(std::string(line), std::string(79, 'a'));
  EXPECT_TRUE(too_long);
  EXPECT_EQ(con::getch(), 'c');
}

}  // namespace

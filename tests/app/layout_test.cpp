// Where the overwrite question and the transfer window land for names of different lengths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/bravel.h"
#include "platform/console/conio.h"

namespace {

std::string host_path(const std::string& name) { return std::string(std::getenv("BRAVEL_DRIVE_C")) + "/" + name; }

void write_file(const std::string& name, const std::string& content) {
  std::ofstream(host_path(name), std::ios::binary) << content;
}

std::string read_file(const std::string& name) {
  std::ifstream in(host_path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Screen {
  con::cell cells[25 * 80];
  Screen() { con::gettext(1, 1, 80, 25, cells); }
  con::cell at(int x, int y) const { return cells[(y - 1) * 80 + (x - 1)]; }
  unsigned char ch(int x, int y) const { return at(x, y) & 0xFF; }
  int attr(int x, int y) const { return at(x, y) >> 8; }
  std::string text(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(ch(x + i, y));
    return s;
  }
};

// Closes whatever a step left open, so that every case starts on an empty stack.
void close_all() {
  while (windowchain != nullptr) deletewindow(windowchain);
  for (windowtype*& w : window_no) w = nullptr;
}

// Makes standard input a pipe holding these keys.
void keys(const std::string& k) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], k.data(), k.size()), static_cast<ssize_t>(k.size()));
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
}

struct TransferCase {
  int names;     // strlen(src) + strlen(dest)
  int left;      // interior columns on the screen; 0 when the window cannot open
  int right;
  int row1, row2, row3;  // start columns inside the interior
};

class TransferLayout : public ::testing::TestWithParam<TransferCase> {
 protected:
  void TearDown() override { close_all(); }
};

TEST_P(TransferLayout, WindowAndRowsStartWhereExpected) {
  const TransferCase& c = GetParam();
  // Names on drive C:, in small letters so that the upper-casing of the source shows.
  int src_len = c.names / 2, dest_len = c.names - src_len;
  // Built in place: GCC 12 warns falsely (-Wrestrict) on "s" + std::string(...) at -O2.
  std::string src_name(static_cast<size_t>(src_len - 3), 'a');
  src_name[0] = 's';
  std::string dest_name(static_cast<size_t>(dest_len - 3), 'B');
  dest_name[0] = 'D';
  std::string src = "C:\\" + src_name, dest = "C:\\" + dest_name;
  std::string content(32001, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  write_file(src_name, content);

  EXPECT_EQ(CopyFile(src.c_str(), dest.c_str()), 0);
  EXPECT_EQ(read_file(dest_name), content);
  // The window shows the source upper-cased; the caller's path stays as it was given.
  EXPECT_EQ(src, "C:\\" + src_name);

  Screen s;
  if (c.left == 0) {
    EXPECT_EQ(window_no[3], nullptr);
    return;
  }
  ASSERT_NE(window_no[3], nullptr);
  // Frame: rows 15 and 19, one column outside the interior.
  EXPECT_EQ(s.ch(c.left - 1, 15), 0xC9);
  EXPECT_EQ(s.ch(c.right + 1, 15), 0xBB);
  EXPECT_EQ(s.ch(c.left - 1, 19), 0xC8);
  EXPECT_EQ(s.ch(c.right + 1, 19), 0xBC);
  EXPECT_EQ(s.attr(c.left - 1, 15), 0x79);
  if (c.left > 2) {
    EXPECT_NE(s.ch(c.left - 2, 15), 0xC9);
  }

  const std::string row1 = " Transferring a copy of requested file:";
  EXPECT_EQ(s.text(c.left + c.row1 - 1, 16, row1.size()), row1);
  EXPECT_EQ(s.attr(c.left + c.row1 - 1, 16), 0x7F);

  for (char& ch : src) ch = static_cast<char>(toupper(ch));
  const std::string row2 = " < " + src + " > to < " + dest + " >";
  int x2 = c.left + c.row2 - 1;
  EXPECT_EQ(s.text(x2, 17, row2.size()), row2);
  EXPECT_EQ(s.attr(x2 + 3, 17), 0x70);                    // the source name
  EXPECT_EQ(s.attr(x2 + 3 + src.size() + 3, 17), 0x7F);   // " to "
  EXPECT_EQ(s.attr(x2 + row2.size() - 1, 17), 0x70);      // the destination's closing ">"

  const std::string row3 = "Bytes transferred = 32001";
  int x3 = c.left + c.row3 - 1;
  EXPECT_EQ(s.text(x3, 18, row3.size()), row3);
  EXPECT_EQ(s.attr(x3, 18), 0x7F);
  EXPECT_EQ(s.attr(x3 + row3.size() - 1, 18), 0x70);
}

INSTANTIATE_TEST_SUITE_P(NameLengths, TransferLayout,
                         ::testing::Values(TransferCase{10, 20, 60, 1, 9, 6}, TransferCase{27, 20, 60, 1, 1, 6},
                                           TransferCase{28, 19, 61, 1, 1, 7}, TransferCase{29, 19, 61, 2, 1, 7},
                                           TransferCase{63, 2, 78, 19, 1, 24}, TransferCase{64, 0, 0, 0, 0, 0}));

struct OverwriteCase {
  int n;  // strlen of the local name
  int left, right;  // interior columns; 0 when the window cannot open
};

class OverwriteLayout : public ::testing::TestWithParam<OverwriteCase> {
 protected:
  void TearDown() override { close_all(); }
};

TEST_P(OverwriteLayout, QuestionAndAnswerField) {
  const OverwriteCase& c = GetParam();
  std::string name(static_cast<size_t>(c.n - 3), 'w');  // "C:\" + name is n characters
  name[0] = 'o';
  std::string upper(static_cast<size_t>(c.n - 3), 'W');
  upper[0] = 'O';
  write_file(upper, std::string(1234, 'z'));
  std::string fil = "C:\\" + name;
  keys("y");

  EXPECT_EQ(OverWrite(fil.data()), 1234);
  EXPECT_EQ(fil, "C:\\O" + std::string(c.n - 4, 'W'));

  Screen s;
  if (c.left == 0) {
    EXPECT_EQ(window_no[2], nullptr);
    return;
  }
  ASSERT_NE(window_no[2], nullptr);
  EXPECT_EQ(s.ch(c.left - 1, 13), 0xC9);
  EXPECT_EQ(s.ch(c.right + 1, 15), 0xBC);
  EXPECT_EQ(s.attr(c.left - 1, 13), 0x74);
  const std::string q = " Overwrite the existing file < " + fil + " >? ";
  EXPECT_EQ(s.text(c.left, 14, q.size()), q);
  EXPECT_EQ(s.attr(c.left, 14), 0x7F);
  EXPECT_EQ(s.attr(c.left + 31, 14), 0x70);
  // The answer field starts at interior column n + 36.
  int answer = c.left + c.n + 35;
  EXPECT_EQ(s.text(answer, 14, 3), "Yes");
  EXPECT_EQ(s.attr(answer, 14), 0x0F);
  EXPECT_EQ(s.attr(answer + 3, 14), 0x74);
}

INSTANTIATE_TEST_SUITE_P(NameLengths, OverwriteLayout,
                         ::testing::Values(OverwriteCase{13, 14, 66}, OverwriteCase{20, 10, 70},
                                           OverwriteCase{37, 2, 78}, OverwriteCase{38, 0, 0}));

TEST(OverWrite, NoFileMeansNoQuestion) {
  char fil[] = "c:\\nothing.txt";
  EXPECT_EQ(OverWrite(fil), 0);
  EXPECT_STREQ(fil, "C:\\NOTHING.TXT");
  EXPECT_EQ(windowchain, nullptr);
}

}  // namespace

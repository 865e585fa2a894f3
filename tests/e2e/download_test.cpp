// Downloads at the terminal: the whole run onto an existing file, screen by screen; the
// default path of an empty line; and a refused overwrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/steps.h"

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::Drives;
using e2e::Pos;
using e2e::Rect;
using e2e::Term;
using e2e::count_at;
using e2e::kFilenameFrame;
using e2e::kInfoFrame;
using e2e::blank_in;
using e2e::frame_at;
using e2e::read_file;
using e2e::screen_clear_except;
using e2e::text_at;
using e2e::write_file;

namespace {

testing::AssertionResult info_window(const Term& t) {
  if (auto r = frame_at(t, kInfoFrame, 0x71, " Program Information "); !r) return r;
  if (t.text(40, 78, 22).find("1.04  released 09/07/90") == std::string::npos)
    return testing::AssertionFailure() << "no version and date on row 22\n" << t.dump();
  return text_at(t, 40, 23, "       by: ", 0x70);
}

}  // namespace

// The typical run: a download onto an existing local file, answered Y. The remote and the
// typed local path are given in small letters; both show in capitals in the transfer window.
TEST(Download, OntoExistingFileAnsweredYesShowsEveryScreenOfTheRun) {
  Term t;
  Drives d(t);
  // Three whole blocks and a bit.
  const std::string source = e2e::binary_content(100001);
  write_file(d.f / "data" / "big.bin", source);
  write_file(d.c / "dl" / "big.bin", std::string(5000, 'x'));
  t.start({BRAVEL_EXE, "d", "f:\\data\\big.bin"}, d.options());

  // The filename window, waiting for the line.
  ASSERT_TRUE(t.wait_for([&] { return t.contains("filename.ext: ") && t.cursor() == Pos{46, 13}; })) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_TRUE(frame_at(t, kFilenameFrame, 0x79, " Enter Filename "));
  EXPECT_TRUE(text_at(t, 2, 10, " Please enter the destination drive:\\path\\filename.ext for downloading.", 0x7F));
  EXPECT_TRUE(blank_in(t, {73, 10, 78, 10}, 0x79));
  EXPECT_TRUE(text_at(t, 2, 11, " Just hit <ENTER> to default to: ", 0x7F));
  EXPECT_TRUE(text_at(t, 35, 11, "< C:\\TEMP\\BIG.BIN >", 0x70));
  EXPECT_TRUE(blank_in(t, {54, 11, 78, 11}, 0x79));
  EXPECT_TRUE(blank_in(t, {2, 12, 78, 12}, 0x79));
  EXPECT_TRUE(text_at(t, 2, 13, " Your destination drive:\\path\\filename.ext: ", 0x7F));
  EXPECT_TRUE(blank_in(t, {46, 13, 78, 13}, 0x79));
  EXPECT_TRUE(screen_clear_except(t, {kFilenameFrame}));

  // The echo takes the window's colours.
  t.send("c:\\dl\\big.bin");
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{59, 13}; })) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_TRUE(text_at(t, 46, 13, "c:\\dl\\big.bin", 0x79));

  // The overwrite window for a 13-character name: interior 14..66 of row 14, the default
  // answer in the window's own colours at interior columns 49..51.
  t.send("\r");
  ASSERT_TRUE(t.wait_for_text(" Overwrite the existing file ")) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  const Rect overwrite{13, 13, 67, 15};
  EXPECT_TRUE(frame_at(t, overwrite, 0x74, " Overwrite? "));
  EXPECT_TRUE(text_at(t, 14, 14, " Overwrite the existing file ", 0x7F));
  EXPECT_TRUE(text_at(t, 43, 14, "< C:\\DL\\BIG.BIN >? ", 0x70));
  EXPECT_TRUE(text_at(t, 62, 14, "No", 0x74));
  EXPECT_TRUE(blank_in(t, {64, 14, 66, 14}, 0x74));
  EXPECT_EQ(t.cursor(), (Pos{62, 14}));
  EXPECT_TRUE(blank_in(t, {2, 12, 78, 12}, 0x79)) << "the filename window is still beneath";
  EXPECT_TRUE(screen_clear_except(t, {kFilenameFrame, overwrite}));

  // Y: the copy runs; every count seen on the way is a whole number of blocks or the
  // total, and it never goes back. Frames are rate-limited, so some counts may be skipped.
  t.send("y");
  std::vector<long long> counts;
  e2e::Seen info = t.wait_for([&] {
    if (t.contains("Bytes transferred = ")) {
      long long n = count_at(t, 45, 18);
      if (counts.empty() || counts.back() != n) counts.push_back(n);
    }
    return t.contains(" Program Information ");
  });
  ASSERT_TRUE(info) << t.dump();
  ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
  ASSERT_FALSE(counts.empty()) << t.dump();
  EXPECT_EQ(counts.back(), 100001);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_TRUE(counts[i] == 100001 || (counts[i] > 0 && counts[i] % 32000 == 0)) << "count " << counts[i];
    if (i > 0) {
      EXPECT_LT(counts[i - 1], counts[i]);
    }
  }

  // Everything open at once: Yes in white on black, the transfer window for S = 15 + 13 = 28
  // (interior 19..61), and the program-information window.
  EXPECT_TRUE(text_at(t, 62, 14, "Yes", 0x0F));
  const Rect transfer{18, 15, 62, 19};
  EXPECT_TRUE(frame_at(t, transfer, 0x79, " Transferring file "));
  EXPECT_TRUE(text_at(t, 19, 16, " Transferring a copy of requested file:", 0x7F));
  EXPECT_TRUE(text_at(t, 19, 17, " < F:\\DATA\\BIG.BIN >", 0x70));
  EXPECT_TRUE(text_at(t, 39, 17, " to ", 0x7F));
  EXPECT_TRUE(text_at(t, 43, 17, "< C:\\DL\\BIG.BIN >", 0x70));
  EXPECT_TRUE(text_at(t, 25, 18, "Bytes transferred = ", 0x7F));
  EXPECT_TRUE(text_at(t, 45, 18, "100001", 0x70));
  EXPECT_TRUE(blank_in(t, {19, 18, 24, 18}, 0x79));
  EXPECT_TRUE(blank_in(t, {51, 18, 61, 18}, 0x79));
  EXPECT_TRUE(info_window(t));
  EXPECT_TRUE(screen_clear_except(t, {kFilenameFrame, overwrite, transfer, kInfoFrame}));

  // The closing sequence: filename, overwrite, transfer window, 650 ms apart. Each one
  // raised over the others and deleted leaves the cleared screen where nothing else
  // covered it, and every other cell as it was.
  const e2e::Picture all_open = e2e::Picture::of(t);
  e2e::Seen gone1 = t.wait_for([&] { return !t.contains(" Enter Filename "); });
  ASSERT_TRUE(gone1) << t.dump();
  EXPECT_TRUE(e2e::window_removed(t, all_open, kFilenameFrame, {overwrite, transfer, kInfoFrame}));

  const e2e::Picture two_left = e2e::Picture::of(t);
  e2e::Seen gone2 = t.wait_for([&] { return !t.contains(" Overwrite? "); });
  ASSERT_TRUE(gone2) << t.dump();
  EXPECT_TRUE(e2e::window_removed(t, two_left, overwrite, {transfer, kInfoFrame}));

  const e2e::Picture one_left = e2e::Picture::of(t);
  e2e::Seen gone3 = t.wait_for([&] { return !t.contains(" Transferring file "); });
  ASSERT_TRUE(gone3) << t.dump();
  EXPECT_TRUE(e2e::window_removed(t, one_left, transfer, {kInfoFrame}));

  const Clock::time_point steps[] = {info.at, gone1.at, gone2.at, gone3.at};
  for (int i = 1; i < 4; ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(steps[i] - steps[i - 1]);
    EXPECT_GE(gap, 600ms) << "window " << i << " left too early";
    EXPECT_LE(gap, 5000ms) << "window " << i << " left too late";
  }

  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 0) << st << t.dump();
  EXPECT_TRUE(info_window(t));
  EXPECT_TRUE(screen_clear_except(t, {kInfoFrame}));
  EXPECT_EQ(t.cursor(), (Pos{1, 23}));
  EXPECT_EQ(read_file(d.c / "dl" / "big.bin"), source);
  EXPECT_EQ(read_file(d.f / "data" / "big.bin"), source);
}

// An empty line takes C:\TEMP and the remote file's name. The name reaches the copy
// through the overwrite question, which writes it in capitals: a new file is created
// in capitals, while an existing one is found in any letter case and keeps its name.
// Ctrl-D on the empty line is the end of input, which takes the default path too.
TEST(Download, EmptyLineUsesTheDefaultPathUnderCTemp) {
  struct Case {
    const char* what;
    const char* existing_dir;   // a folder already on C:, or null
    const char* existing_file;  // a file already in it, or null (then no question is asked)
    const char* expect;         // where the copy lands on C:
    const char* keys = "\r";    // typed at the prompt
  };
  const Case cases[] = {
      {"C:\\TEMP missing: made", nullptr, nullptr, "TEMP/REPORT.TXT"},
      {"C:\\TEMP there in small letters", "temp", nullptr, "temp/REPORT.TXT"},
      {"an existing file replaced under its own name", "TEMP", "TEMP/report.txt", "TEMP/report.txt"},
      {"Ctrl-D on the empty line", nullptr, nullptr, "TEMP/REPORT.TXT", "\x04"},
      {"Ctrl-D on a line typed and erased", nullptr, nullptr, "TEMP/REPORT.TXT", "ab\x7f\x7f\x04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(40000, 7);
    write_file(d.f / "docs" / "report.txt", source);
    if (c.existing_dir) e2e::fs::create_directories(d.c / c.existing_dir);
    if (c.existing_file) write_file(d.c / c.existing_file, "old");
    t.start({BRAVEL_EXE, "download", "F:\\docs\\report.txt"}, d.options());

    ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{46, 13}; })) << t.dump();
    ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
    EXPECT_TRUE(text_at(t, 35, 11, "< C:\\TEMP\\REPORT.TXT >", 0x70));
    t.send(c.keys);
    if (c.existing_file) {
      ASSERT_TRUE(t.wait_for_text("< C:\\TEMP\\REPORT.TXT >? ")) << t.dump();
      t.send("Y");
    }
    ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
    ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
    EXPECT_TRUE(t.contains("< C:\\TEMP\\REPORT.TXT >")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump();

    EXPECT_EQ(read_file(d.c / c.expect), source);
    std::vector<std::string> on_c;
    for (const auto& e : e2e::fs::recursive_directory_iterator(d.c))
      on_c.push_back(e2e::fs::relative(e.path(), d.c).generic_string());
    std::sort(on_c.begin(), on_c.end());
    std::string folder = std::string(c.expect).substr(0, 4);
    EXPECT_EQ(on_c, (std::vector<std::string>{folder, c.expect}));
  }
}

// Anything but Y refuses: status 1, the registered windows go, none of the program's
// windows is left, and the existing file keeps its content.
TEST(Download, RefusedOverwriteLeavesTheFileAndNoWindow) {
  struct Case {
    const char* what;
    bool piped;       // the line (and the key, if any) come from a pipe that then ends
    const char* key;  // sent at the terminal after the question, or in the pipe
  };
  const Case cases[] = {
      {"key N", false, "N"},
      {"key n", false, "n"},
      {"Escape", false, "\x1b"},
      {"Enter", false, "\r"},
      {"end of piped input", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    write_file(d.f / "X.TXT", "new content");
    write_file(d.c / "DL" / "X.TXT", "old content");
    e2e::Options opt = d.options();
    if (c.piped) {
      opt.stdin_from = e2e::Stdin::pipe;
      opt.stdin_bytes = std::string("C:\\DL\\X.TXT\n") + c.key;
    }
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
    if (!c.piped) {
      ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{46, 13}; })) << t.dump();
      t.send("C:\\DL\\X.TXT\r");
      ASSERT_TRUE(t.wait_for_text(" Overwrite the existing file ")) << t.dump();
      t.send(c.key);
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 1) << st << t.dump();
    EXPECT_TRUE(screen_clear_except(t, {}));
    EXPECT_EQ(t.cursor(), (Pos{1, 23}));
    EXPECT_EQ(read_file(d.c / "DL" / "X.TXT"), "old content");
  }
}

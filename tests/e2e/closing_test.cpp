// How a run ends, as a person sees it: registered windows leave the screen one by one,
// 650 ms apart, from under the windows that stay (a message window, the program
// information), and the terminal is handed back in the mode and colours it had.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/drives.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/screen_geometry.h"
#include "tests/e2e/screen_picture.h"
#include "tests/e2e/term.h"
#include "tests/e2e/terminal_output.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Picture;
using e2e::Pos;
using e2e::Term;

namespace {

// The pause before each registered window leaves: 650 ms, with a little room below for
// the clock's grain and a lot above for a loaded machine running sanitized builds.
constexpr auto kPauseAtLeast = 600ms;
constexpr auto kPauseAtMost = 5000ms;

// Remote drive F: with the file A.TXT, and an empty C:, in the Term's scratch folder.
// E: is mapped too, so refusing it shows the drive list at work, not a missing folder.
e2e::Drives drives_with_a_file(const Term& t) {
  e2e::Drives d(t);
  e2e::write_file(d.f / "A.TXT", "twelve bytes");
  d.add('E');
  return d;
}

// The filename window's top-left corner, at (1, 9), is back to the cleared screen.
bool filename_window_gone(const Term& t) {
  const e2e::Rect f = e2e::kFilenameFrame;
  return t.ch(f.left, f.top) == U' ' && t.attr(f.left, f.top) == e2e::kScreenAttr;
}

long long ms(e2e::Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The closing sequence's pause lies between these two moments of the output.
testing::AssertionResult paused(const e2e::Seen& from, const e2e::Seen& to) {
  auto gap = to.at - from.at;
  if (gap >= kPauseAtLeast && gap <= kPauseAtMost) return testing::AssertionSuccess();
  return testing::AssertionFailure() << ms(gap) << " ms between the two, not " << ms(kPauseAtLeast) << " to "
                                     << ms(kPauseAtMost);
}

struct RefusedDriveCase {
  const char* label;
  const char* direction;
  const char* typed;
  const char* message;
};

void PrintTo(const RefusedDriveCase& c, std::ostream* os) { *os << c.label; }

class RefusedDrive : public testing::TestWithParam<RefusedDriveCase> {};

TEST_P(RefusedDrive, FilenameWindowLeavesFromUnderTheMessageWindow) {
  const RefusedDriveCase& c = GetParam();
  Term t;
  e2e::Drives d = drives_with_a_file(t);
  t.start({BRAVEL_EXE, c.direction, "F:\\A.TXT"}, d.options());
  ASSERT_TRUE(t.wait_for_text(" drive:\\path\\filename.ext: ")) << t.dump();
  t.send(std::string(c.typed) + "\r");

  Picture message;
  const e2e::Rect frame = e2e::paint_message_window(message, " ERROR Drive Assignment ", c.message);
  // The whole window, down to its bottom-right corner, has arrived.
  e2e::Seen shown = t.wait_for([&] { return t.contains(c.message) && t.ch(frame.right, frame.bottom) == U'╝'; });
  ASSERT_TRUE(shown) << t.dump();
  EXPECT_EQ(e2e::differences(message, t, frame), "") << t.dump() << t.dump_colours();
  // Opened over the filename window, whose frame still shows around it.
  const Picture before = Picture::of(t);
  for (Pos p : {Pos{1, 9}, Pos{79, 9}, Pos{1, 14}, Pos{79, 14}, Pos{1, 11}, Pos{79, 11}})
    EXPECT_EQ(before.at(p.x, p.y).attr, 0x79) << p << "\n" << t.dump_colours();
  EXPECT_EQ(before.at(1, 9).ch, U'╔');
  EXPECT_EQ(before.at(79, 14).ch, U'╝');

  e2e::Seen gone = t.wait_for([&] { return filename_window_gone(t); });
  ASSERT_TRUE(gone) << t.dump();
  EXPECT_TRUE(paused(shown, gone));

  e2e::ExitStatus st = t.wait_exit();
  EXPECT_TRUE(st.exited) << st;
  EXPECT_EQ(st.code, 2) << st << t.dump();
  // The message window exactly as it was, the filename window's cells cleared around it.
  Picture after;
  after.copy(before, frame);
  EXPECT_EQ(e2e::differences(after, t), "") << t.dump() << t.dump_colours();
  EXPECT_EQ(t.cursor(), (Pos{1, 23}));
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

const RefusedDriveCase refused_drive_cases[] = {
    {"DownloadToE", "d", "E:\\X.TXT", " Invalid drive assignment E: for destination file. "},
    {"DigitDrive", "d", "1:\\X", " Invalid drive assignment 1: for destination file. "},
    // The drive is shown in capitals; blanks before the path do not hide it.
    {"UploadFromSmallE", "u", "e:\\x.txt", " Invalid drive assignment E: for source file. "},
    {"BlanksBeforeDrive", "Download", "  z:x", " Invalid drive assignment Z: for destination file. "},
};

INSTANTIATE_TEST_SUITE_P(Closing, RefusedDrive, testing::ValuesIn(refused_drive_cases),
                         [](const testing::TestParamInfo<RefusedDriveCase>& i) { return std::string(i.param.label); });

TEST(Closing, NormalRunEndsWithProgramInformationAndTheTerminalGivenBack) {
  Term t;
  e2e::Drives d = drives_with_a_file(t);
  t.start({BRAVEL_EXE, "d", "F:\\A.TXT"}, d.options());
  ASSERT_TRUE(t.wait_for_text(" Your destination drive:\\path\\filename.ext: ")) << t.dump();
  t.send("\r");

  e2e::Seen info = t.wait_for([&] {
    return t.contains(" Program Information ") && t.contains("       by: BRAVEL developers ");
  });
  ASSERT_TRUE(info) << t.dump();
  // The registered windows leave in slot order, each after its pause: filename, transfer.
  e2e::Seen first = t.wait_for([&] { return filename_window_gone(t); });
  ASSERT_TRUE(first) << t.dump();
  EXPECT_TRUE(t.contains(" Transferring file ")) << "the transfer window left first\n" << t.dump();
  e2e::Seen second = t.wait_for([&] { return !t.contains(" Transferring file "); });
  ASSERT_TRUE(second) << t.dump();
  EXPECT_TRUE(paused(info, first));
  EXPECT_TRUE(paused(first, second));

  e2e::ExitStatus st = t.wait_exit();
  EXPECT_TRUE(st.exited) << st;
  EXPECT_EQ(st.code, 0) << st << t.dump();

  // Only the program-information window stays: interior columns 40..78 of rows 22 and 23,
  // blue on light grey, its title centred from column 49, its two rows in black.
  Picture want;
  want.frame(e2e::kInfoFrame, 0x71);
  want.put(49, 21, " Program Information ", 0x71);
  want.put(40, 22, " BRAVEL v1.04  released 09/07/90", 0x70);
  want.put(40, 23, "       by: BRAVEL developers ", 0x70);
  EXPECT_EQ(e2e::differences(want, t), "") << t.dump() << t.dump_colours();
  EXPECT_EQ(t.cursor(), (Pos{1, 23}));

  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  // The shell's prompt after the run is not painted in the program's colours.
  EXPECT_EQ(e2e::last_colours(e2e::scan_output(t.raw())), "0") << "the last SGR";
  // Drawn on the main screen, so the picture stays in the terminal after the run.
  EXPECT_FALSE(t.altscreen());
  for (const char* alt : {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"})
    EXPECT_EQ(t.raw().find(alt), std::string::npos) << "alternate screen switched on";
}

}  // namespace

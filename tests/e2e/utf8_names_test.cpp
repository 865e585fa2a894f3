// Names in UTF-8, as a user meets them on the screen: each letter one cell, in code page
// 437 where it has that letter and the small square where it does not, bytes that are
// not UTF-8 one cell each; the windows laid out in those cells; the default name cut at
// 8 and 3 letters, never inside one; and letters typed at the prompt stored as UTF-8.
// The host file always gets the name's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/screen_picture.h"

using e2e::Drives;
using e2e::Pos;
using e2e::Rect;
using e2e::Term;
using e2e::blank_in;
using e2e::frame_at;
using e2e::read_file;
using e2e::write_file;

namespace fs = std::filesystem;
using e2e::utf8;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `cells` stand from column x of row y, one character a cell, every cell in attr.
testing::AssertionResult cells_at(const Term& t, int x, int y, std::u32string_view cells, int attr) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int cx = x + static_cast<int>(i);
    if (cx > t.cols()) return testing::AssertionFailure() << "\"" << utf8(cells) << "\" leaves the screen";
    if (t.ch(cx, y) != cells[i] || t.attr(cx, y) != attr) {
      return testing::AssertionFailure() << "\"" << utf8(cells) << "\" from (" << x << "," << y
                                         << ") differs at column " << cx << ": row reads \"" << t.text(y)
                                         << "\"\n" << t.dump() << t.dump_colours();
    }
  }
  return testing::AssertionSuccess();
}

// The usual environment of these runs: a UTF-8 locale, whatever the test machine's.
e2e::Options in_utf8(const Drives& d) { return d.options({.env = {{"LC_ALL", "C.UTF-8"}}}); }

struct NameCase {
  const char* label;
  std::string remote;          // the remote file's name on F:, its bytes
  std::string lands;           // the default name's bytes under C:\TEMP: cut, ASCII upper-cased
  std::u32string remote_shown;  // the remote name as the transfer window shows it
  std::u32string default_shown;  // the default name as the prompt shows it
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class Utf8Name : public testing::TestWithParam<NameCase> {};

// A download of F:\<name> to the default path, where a file of that name already is: the
// prompt's default, the overwrite question and the transfer window each show the name
// in cells and are as wide as those cells make them; Y replaces that very file.
TEST_P(Utf8Name, ShownInCellsAndCopiedUnderItsOwnBytes) {
  const NameCase& c = GetParam();
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(70000, 3);
  write_file(d.f / c.remote, source);
  fs::create_directories(d.c / "TEMP");
  write_file(d.c / "TEMP" / c.lands, "the old file");
  t.start({BRAVEL_EXE, "d", "F:\\" + c.remote}, in_utf8(d));

  ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  const std::u32string shown_default = U"< C:\\TEMP\\" + c.default_shown + U" >";
  EXPECT_TRUE(cells_at(t, 35, 11, shown_default, 0x70));
  EXPECT_TRUE(blank_in(t, {35 + static_cast<int>(shown_default.size()), 11, 78, 11}, 0x79));

  // The question: n cells of name give an interior of 41 + 2 * (n / 2) columns.
  t.send("\r");
  ASSERT_TRUE(t.wait_for_text(e2e::kQuestion)) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  const std::u32string dest = U"C:\\TEMP\\" + c.default_shown;
  const int n = static_cast<int>(dest.size());
  const int length = n + 40;
  const Rect question{39 - length / 2, 13, 41 + length / 2, 15};
  EXPECT_TRUE(frame_at(t, question, 0x74, " Overwrite? "));
  EXPECT_TRUE(cells_at(t, question.left + 1, 14, U" Overwrite the existing file ", 0x7F));
  EXPECT_TRUE(cells_at(t, question.left + 30, 14, U"< " + dest + U" >? ", 0x70));
  EXPECT_TRUE(t.wait_for([&] { return t.cursor() == Pos{question.left + n + 36, 14}; })) << t.dump();

  // The transfer window, from S = the cells of both names.
  t.send("y");
  ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
  ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
  const std::u32string src = U"F:\\" + c.remote_shown;
  const int s = static_cast<int>(src.size()) + n;
  const int width = std::max(s + 14, 41);
  ASSERT_LE(width, 77) << "the case is meant to fit the screen";
  const Rect transfer{39 - width / 2, 15, 41 + width / 2, 19};
  EXPECT_TRUE(frame_at(t, transfer, 0x79, " Transferring file "));
  const int row2 = transfer.left + std::max((width - (s + 13)) / 2, 1);
  EXPECT_TRUE(cells_at(t, row2, 17, U" < " + src + U" >", 0x70));
  EXPECT_TRUE(cells_at(t, row2 + s - n + 5, 17, U" to ", 0x7F));
  EXPECT_TRUE(cells_at(t, row2 + s - n + 9, 17, U"< " + dest + U" >", 0x70));
  EXPECT_TRUE(blank_in(t, {row2 + s + 13, 17, transfer.right - 1, 17}, 0x79));
  EXPECT_TRUE(e2e::screen_clear_except(t, {e2e::kFilenameFrame, question, transfer, e2e::kInfoFrame}));

  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(names_in(d.c / "TEMP"), std::vector<std::string>{c.lands}) << "the file replaced, no other made";
  EXPECT_EQ(read_file(d.c / "TEMP" / c.lands), source);
  EXPECT_EQ(read_file(d.f / c.remote), source);
}

const std::string kCyrillicLong =
    "\xD0\x9F\xD0\xBE\xD1\x8F\xD1\x81\xD0\xBD\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xB0\xD1\x8F"
    "_\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBA\xD0\xB0";  // Пояснительная_записка

INSTANTIATE_TEST_SUITE_P(
    Names, Utf8Name,
    testing::Values(
        NameCase{"Ascii", "report.txt", "REPORT.TXT", U"REPORT.TXT", U"REPORT.TXT"},
        // Letters code page 437 has; only a to z are upper-cased.
        NameCase{"Latin", "\xC3\x84rger\xC3\xA9.txt", "\xC3\x84RGER\xC3\xA9.TXT", U"ÄRGERé.TXT", U"ÄRGERé.TXT"},
        NameCase{"LatinInTheExtension", "gr\xC3\xBC\xC3\x9F" "e.\xC2\xA3\xC3\xB1", "GR\xC3\xBC\xC3\x9F" "E.\xC2\xA3\xC3\xB1",
                 U"GRüßE.£ñ", U"GRüßE.£ñ"},
        // Greek: α and π are there, λ and ο are not.
        NameCase{"Greek", "\xCE\xB1\xCE\xBB\xCF\x80\xCE\xBF.txt", "\xCE\xB1\xCE\xBB\xCF\x80\xCE\xBF.TXT",
                 U"α■π■.TXT", U"α■π■.TXT"},
        NameCase{"Cyrillic", "\xD0\x96\xD1\x83\xD0\xBA.txt", "\xD0\x96\xD1\x83\xD0\xBA.TXT", U"■■■.TXT",
                 U"■■■.TXT"},
        NameCase{"Cjk", "\xE6\x96\x87\xE4\xBB\xB6.\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE7\x89\x88",
                 "\xE6\x96\x87\xE4\xBB\xB6.\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", U"■■.■■■■", U"■■.■■■"},
        NameCase{"Emoji", "\xF0\x9F\x98\x80-ok.bin", "\xF0\x9F\x98\x80-OK.BIN", U"■-OK.BIN", U"■-OK.BIN"},
        // Not UTF-8: one cell a byte, as a DOS name's bytes; cut at 8 bytes.
        NameCase{"BrokenUtf8", "\xC3(\xE2\x82z.txt", "\xC3(\xE2\x82Z.TXT", U"├(ΓéZ.TXT", U"├(ΓéZ.TXT"},
        NameCase{"BrokenCut", "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9.txt", "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9.TXT",
                 U"ΘΘΘΘΘΘΘΘΘ.TXT", U"ΘΘΘΘΘΘΘΘ.TXT"},
        // The 8-letter cut falls inside the bytes of a two-byte letter.
        NameCase{"CutOnAMultibyteLetter", "a\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C.txt",
                 "A\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C.TXT", U"AÜÜÜÜÜÜÜÜ.TXT", U"AÜÜÜÜÜÜÜ.TXT"},
        // 25 letters in 45 bytes: in cells the transfer window is 63 columns wide;
        // counted in bytes it would not fit the screen at all.
        NameCase{"LongEnoughToWidenTheWindows", kCyrillicLong + ".txt",
                 "\xD0\x9F\xD0\xBE\xD1\x8F\xD1\x81\xD0\xBD\xD0\xB8\xD1\x82\xD0\xB5.TXT",
                 U"■■■■■■■■■■■■■_■■■■■■■.TXT", U"■■■■■■■■.TXT"}),
    [](const testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

// Typed at the terminal in a UTF-8 locale: ü and ß go into the path as their bytes, each
// echoed in one cell; Backspace over the ü takes back both of its bytes.
TEST(TypedUtf8, LettersTypedAndOneRubbedOut) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(5000, 4);
  write_file(d.f / "X.TXT", source);
  t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, in_utf8(d));
  ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
  t.send("c:\\Gr\xC3\xBC");
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{52, 13}; })) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_TRUE(cells_at(t, 46, 13, U"c:\\Grü", 0x79));
  t.send("\x7f");
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{51, 13}; })) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_TRUE(blank_in(t, {51, 13, 78, 13}, 0x79));
  t.send("\xC3\xBC\xC3\x9F" "e.txt");
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{58, 13}; })) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_TRUE(cells_at(t, 46, 13, U"c:\\Grüße.txt", 0x79));
  t.send("\r");
  ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
  EXPECT_TRUE(t.contains(utf8(U"< C:\\GRüßE.TXT >"))) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(names_in(d.c), std::vector<std::string>{"GR\xC3\xBC\xC3\x9F" "E.TXT"});
  EXPECT_EQ(read_file(d.c / "GR\xC3\xBC\xC3\x9F" "E.TXT"), source);
}

// Which locale lets letters past ASCII in: a UTF-8 one, also when it is named but not
// installed; in any other the terminal's bytes for them are not UTF-8 and are ignored.
TEST(TypedUtf8, TakenOnlyInAUtf8Locale) {
  const struct {
    const char* label;
    std::map<std::string, std::string> env;
    const char* typed;
    const char* lands;
  } cases[] = {
      {"c_utf8", {{"LC_ALL", "C.UTF-8"}}, "c:\\\xC3\x9C" "ber.txt", "\xC3\x9C" "BER.TXT"},
      {"named_not_installed", {{"LANG", "xx_YY.utf8"}}, "c:\\\xC3\x9C" "ber.txt", "\xC3\x9C" "BER.TXT"},
      {"c_locale", {{"LC_ALL", "C"}}, "c:\\\xC3\x9C" "ber.txt", "BER.TXT"},
      // A Latin-1 terminal sends Ü as one byte, which must not take the b with it.
      {"latin1_named", {{"LANG", "xx_YY.ISO-8859-1"}}, "c:\\\xDC" "ber.txt", "BER.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Term t;
    Drives d(t);
    write_file(d.f / "X.TXT", "data");
    e2e::Options opt = d.options({.env = c.env});
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      if (!c.env.contains(var)) opt.unset_env.push_back(var);
    }
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, c.typed)) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(names_in(d.c), std::vector<std::string>{c.lands});
  }
}

// A character whose bytes would not all fit in the 79 the path holds is refused; one
// that fits is taken, so the path is never cut inside a letter.
TEST(TypedUtf8, LetterThatDoesNotFitIsRefused) {
  Term t;
  Drives d(t);
  write_file(d.f / "X.TXT", "data");
  fs::create_directories(d.c / "D");
  t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, in_utf8(d));
  // 77 bytes, then a 3-byte letter (refused), then a 2-byte one (taken: 79 bytes).
  const std::string start = "c:\\d\\" + std::string(72, 'n');
  ASSERT_TRUE(e2e::type_local_path(t, start + "\xE6\x97\xA5" "\xC3\xA9")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(names_in(d.c / "D"), std::vector<std::string>{std::string(72, 'N') + "\xC3\xA9"});
}

}  // namespace

// A message that holds a name is laid out from its cells too: the syntax window of a
// program installed under a Cyrillic name is centred on its 22 cells, not its 26 bytes.
TEST(Utf8Message, UsageWindowCentredOnTheCellsOfTheProgramsName) {
  Term t;
  const fs::path program = t.dir() / "\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA";  // пуск
  fs::create_symlink(BRAVEL_EXE, program);
  t.start({program.string()}, {.env = {{"LC_ALL", "C.UTF-8"}}});
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_TRUE(frame_at(t, {27, 9, 52, 11}, 0x74, " ERROR Syntax "));
  EXPECT_TRUE(cells_at(t, 28, 10, U" Usage: ■■■■ u/d FILE ", 0x70));
}

// An upload from a piped line: the local path keeps its letters, upper-cased in ASCII
// only; the remote path is shown as given; the transfer window is as wide as their cells.
TEST(PipedUtf8, UploadShowsBothNamesInCells) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(40000, 5);
  write_file(d.c / "GR\xC3\xBC\xC3\x9F" "E.TXT", source);
  const std::string remote = "Ziel_\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";  // Ziel_файл.txt
  e2e::Options opt = in_utf8(d);
  opt.stdin_from = e2e::Stdin::pipe;
  opt.stdin_bytes = "c:\\Gr\xC3\xBC\xC3\x9F" "e.txt\n";
  t.start({BRAVEL_EXE, "u", "F:\\" + remote}, opt);
  ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
  ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
  // S = 12 + 16 = 28 cells: 42 columns of figure, the interior 19..61.
  EXPECT_TRUE(frame_at(t, {18, 15, 62, 19}, 0x79, " Transferring file "));
  EXPECT_TRUE(cells_at(t, 19, 17, U" < C:\\GRüßE.TXT >", 0x70));
  EXPECT_TRUE(cells_at(t, 36, 17, U" to ", 0x7F));
  EXPECT_TRUE(cells_at(t, 40, 17, U"< F:\\Ziel_■■■■.txt >", 0x70));
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(names_in(d.f), std::vector<std::string>{remote});
  EXPECT_EQ(read_file(d.f / remote), source);
}

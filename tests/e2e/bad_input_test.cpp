// Input the program must survive: file names and typed text with control characters,
// escape sequences, bytes 0x80 to 0xFF and broken UTF-8; paths with blanks, dots, "..",
// drive-relative forms and drives that are not there; names at and past the 8.3 limits
// and names too long for the windows that show them. No byte of a name or of typed text
// reaches the terminal as a control; the copy names the right file, or the run ends
// with the right window and status, and nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/screen_picture.h"
#include "tests/e2e/term.h"
#include "tests/e2e/terminal_output.h"

namespace fs = std::filesystem;
using e2e::utf8;
using e2e::KeptFiles;
using e2e::Term;
using e2e::Drives;

namespace {

// Folder entries of `dir`, for "nothing was created".
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

// ---- names and typed text with bytes a terminal would obey ------------------------------

// A remote file whose name carries such bytes, downloaded to the default path (an empty
// line): its name shows as code page 437 glyphs, with only a to z upper-cased, and the copy
// lands under that name upper-cased the same way (the overwrite check upper-cases the
// local path before it is used), every other byte as it was.
struct BadName {
  const char* label;
  std::string name;      // the remote file's name, bytes as they are
  std::u32string shown;  // the name as the prompt shows it in the default path; empty: not checked
};

void PrintTo(const BadName& c, std::ostream* os) { *os << c.label; }

class BadRemoteName : public testing::TestWithParam<BadName> {};

TEST_P(BadRemoteName, ShownAsGlyphsAndCopiedUnderItsOwnName) {
  const BadName& c = GetParam();
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(50000);
  e2e::write_file(d.f / c.name, src);
  KeptFiles kept;
  kept.keep(d.f / c.name);
  t.start({BRAVEL_EXE, "d", "F:\\" + c.name}, d.options());
  ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
  if (!c.shown.empty()) {
    auto at = t.find(utf8(U"< C:\\TEMP\\" + c.shown + U" >"));
    EXPECT_EQ(at, (e2e::Pos{35, 11})) << t.dump();
  }
  t.send("\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  std::string lands = c.name;
  for (char& ch : lands) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  EXPECT_EQ(e2e::content_problem(d.c / "TEMP" / lands, src), "");
  EXPECT_EQ(kept.changes(), "");
  e2e::OutputScan scan = e2e::scan_output(t.raw());
  EXPECT_EQ(e2e::stray_report(scan), "");
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, BadRemoteName,
    testing::Values(BadName{"EscapeSequence", "e\x1b[1Kx.txt", U"E←[1KX.TXT"},
                    BadName{"OscTitle", "\x1b]0;x\x07.txt", U"←]0;X•.TXT"},
                    BadName{"TerminalReset", "\x1b" "c.txt", U"←C.TXT"},
                    BadName{"C0Controls", "\x01\x07\x08\x09.\x1b\x1f", U"☺•◘○.←▼"},
                    // CR and LF in a name are its glyphs, never moves of the cursor.
                    BadName{"LineEnds", "a\rb\nc.txt", U"A♪B◙C.TXT"},
                    BadName{"Delete", "a\x7f" "b.bin", U"A⌂B.BIN"},
                    BadName{"CsiAsOneByte", "\x9b" "31m.txt", U"¢31M.TXT"},
                    // The same control written in UTF-8 (U+009B) has no glyph: the stand-in.
                    BadName{"CsiInUtf8", "\xc2\x9b" "31m.txt", U"■31M.TXT"},
                    BadName{"HighBytes", "\x80\xfe\xff.bin", U"Ç■\u00A0.BIN"},
                    BadName{"BrokenUtf8", "\xc3(\xe2\x82.txt", U"├(Γé.TXT"},
                    // Valid UTF-8 is one letter a cell, the ASCII letters alone upper-cased.
                    BadName{"Utf8", "caf\xc3\xa9.txt", U"CAFé.TXT"}),
    [](const testing::TestParamInfo<BadName>& i) { return std::string(i.param.label); });

// Typed at the terminal, control keys, cursor keys and characters past ASCII that show
// nothing (a C1 control, a direction override) are not taken into the path: the path is
// what remains, and the copy goes there.
TEST(BadTypedText, TerminalLineTakesOnlyWhatAPathCanHold) {
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(50000);
  ASSERT_TRUE(e2e::start_download(t, d, {.source = src, .old = std::nullopt}));
  //        c:\o  ^A   u  Left    t  BEL  .  b  NEL       i  x  BS    n  RLO           F5          Enter
  t.send("c:\\o\x01u\x1b[Dt\x07.b\xc2\x85ix\x7fn\xe2\x80\xae\x1b[15~\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / "OUT.BIN", src), "");
  EXPECT_EQ(entries(d.c), std::vector<std::string>{"OUT.BIN"});
  e2e::OutputScan scan = e2e::scan_output(t.raw());
  EXPECT_EQ(e2e::stray_report(scan), "");
}

// From a pipe the line is taken as it comes, bytes and all: the file gets that name, and
// the transfer window shows it in glyphs.
struct PipedName {
  const char* label;
  std::string line;
  std::string lands;     // the file's name in C:'s folder
  std::u32string shown;  // the local path as the transfer window shows it; empty: not checked
};

void PrintTo(const PipedName& c, std::ostream* os) { *os << c.label; }

class BadPipedLine : public testing::TestWithParam<PipedName> {};

TEST_P(BadPipedLine, FileNamedByTheBytesShownAsGlyphs) {
  const PipedName& c = GetParam();
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(50000);
  e2e::write_file(d.f / "SRC.BIN", src);
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"},
          d.options({.stdin_from = e2e::Stdin::pipe, .stdin_bytes = c.line + "\n"}));
  if (!c.shown.empty()) {
    EXPECT_TRUE(t.wait_for_text(utf8(U"< " + c.shown + U" >"))) << "the transfer window names it\n" << t.dump();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / c.lands, src), "");
  EXPECT_EQ(entries(d.c).size(), 1u);
  e2e::OutputScan scan = e2e::scan_output(t.raw());
  EXPECT_EQ(e2e::stray_report(scan), "");
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, BadPipedLine,
    testing::Values(PipedName{"DeleteLinesAndBell", "C:\\O\x1b[2MUT\x07.BIN", "O\x1b[2MUT\x07.BIN", U"C:\\O←[2MUT•.BIN"},
                    PipedName{"HighBytesUpperCasedOnlyInAscii", "c:\\\xe9t\xe9.bin", "\xe9T\xe9.BIN", U"C:\\ΘTΘ.BIN"},
                    // A CR not followed by LF stays in the line, and shows as its glyph.
                    PipedName{"CarriageReturnInside", "C:\\A\rB.BIN", "A\rB.BIN", U"C:\\A♪B.BIN"},
                    PipedName{"Tab", "C:\\A\tB.BIN", "A\tB.BIN", U"C:\\A○B.BIN"}),
    [](const testing::TestParamInfo<PipedName>& i) { return std::string(i.param.label); });

// A name with CR and LF, given on the command line (the prompt's default path shows it
// in BadRemoteName): both names on the transfer window's row 17 show them as glyphs,
// each in one cell, and the window stays whole around them.
TEST(BadInput, LineEndsInANameAreGlyphsInTheTransferWindow) {
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(50000);
  e2e::write_file(d.f / "A\rB\nC.TXT", src);
  t.start({BRAVEL_EXE, "d", "F:\\A\rB\nC.TXT"}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, "")) << t.dump();
  // 12 + 17 cells of names: the interior is 43 columns from column 19, and row 17
  // starts at its first column.
  const std::string names = utf8(U" < F:\\A♪B◙C.TXT > to < C:\\TEMP\\A♪B◙C.TXT >");
  ASSERT_TRUE(t.wait_for_text(names)) << t.dump();
  EXPECT_EQ(t.find(names), (e2e::Pos{19, 17})) << t.dump();
  EXPECT_TRUE(e2e::frame_at(t, {18, 15, 62, 19}, 0x79, " Transferring file ")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / "TEMP" / "A\rB\nC.TXT", src), "");
  EXPECT_EQ(e2e::stray_report(e2e::scan_output(t.raw())), "");
}

// A NUL in a piped line would end the name early, at a file that may exist: the line is
// refused, the existing AB is left as it was and nothing is made, although Y follows.
TEST(BadInput, NulInAPipedLineIsRefused) {
  Term t;
  Drives d(t);
  e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(50000));
  e2e::write_file(d.c / "AB", "old");
  KeptFiles kept;
  kept.keep(d.c / "AB");
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"},
          d.options({.stdin_from = e2e::Stdin::pipe, .stdin_bytes = std::string("C:\\AB\0CD.TXT\ny", 14)}));
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_TRUE(e2e::ended_with_message(t, " ERROR Filename ", " Local path holds a NUL byte. ")) << t.dump();
  EXPECT_EQ(kept.changes(), "");
  EXPECT_EQ(entries(d.c), std::vector<std::string>{"AB"});
}

// ---- paths ----------------------------------------------------------------------------------

struct PathCase {
  const char* label;
  const char* remote;  // the command line's remote path
  const char* typed;   // typed at the prompt
  int status;
  const char* lands;    // where the copy is, under the test's folder; nullptr: no copy anywhere
  const char* title;    // the message window's, or nullptr
  const char* message;  // its message; or a text standard output put on the screen
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class Paths : public testing::TestWithParam<PathCase> {};

// F:\SRC.BIN and F:\MY SRC.BIN hold the source; SRC.BIN next to F:'s folder is a decoy
// that a path climbing out of F: would reach.
TEST_P(Paths, CopyLandsWhereThePathSaysOrTheRunEndsAsItMust) {
  const PathCase& c = GetParam();
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(50000);
  e2e::write_file(d.f / "SRC.BIN", src);
  e2e::write_file(d.f / "MY SRC.BIN", src);
  e2e::write_file(t.dir() / "SRC.BIN", "decoy outside the drive");
  KeptFiles kept;
  kept.keep(d.f / "SRC.BIN");
  kept.keep(t.dir() / "SRC.BIN");
  t.start({BRAVEL_EXE, "d", c.remote}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, c.typed)) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), c.status) << st << t.dump();
  if (c.title != nullptr) {
    EXPECT_EQ(e2e::message_window_problem(t, c.title, c.message), "") << t.dump();
  } else if (c.message != nullptr) {
    EXPECT_TRUE(t.contains(c.message)) << t.dump();
  }
  EXPECT_EQ(kept.changes(), "");
  if (c.lands != nullptr) {
    EXPECT_EQ(e2e::content_problem(t.dir() / c.lands, src), "") << c.lands;
    EXPECT_EQ(entries(d.c).size(), 1u) << "one file made, no other";
  } else {
    EXPECT_EQ(entries(d.c), std::vector<std::string>{}) << "nothing made on C:";
  }
  // Nothing beside the drives but the decoy and the harness's own, whose TMPDIR is empty.
  for (const std::string& e : entries(t.dir())) {
    EXPECT_TRUE(e == "c" || e == "f" || e == "SRC.BIN" || e == "home" || e == "tmp" || e == "stderr" ||
                e.starts_with("sanitizer"))
        << e;
  }
  EXPECT_EQ(entries(t.dir() / "tmp"), std::vector<std::string>{});
}

const char kDrive[] = " ERROR Drive Assignment ";
const char kOpening[] = " ERROR Opening File ";
const char kOpeningMsg[] = " Error opening source file.";

INSTANTIATE_TEST_SUITE_P(
    BadInput, Paths,
    testing::Values(
        // Only the part before the first blank is upper-cased; the rest keeps its case.
        PathCase{"BlankInTheName", "F:\\SRC.BIN", "c:\\my file.bin", 0, "c/MY file.bin", nullptr, nullptr},
        // Leading blanks: nothing is upper-cased (the first blank stops it), the path still holds.
        PathCase{"LeadingBlanks", "F:\\SRC.BIN", "  c:\\lead.bin", 0, "c/lead.bin", nullptr, nullptr},
        // Blanks that end a name on a drive are no part of it (DOS pads names with blanks).
        PathCase{"TrailingBlanks", "F:\\SRC.BIN", "C:\\TRAIL.BIN  ", 0, "c/TRAIL.BIN", nullptr, nullptr},
        PathCase{"DotsAndParent", "F:\\SRC.BIN", "C:\\.\\SUB\\..\\DOTS.BIN", 0, "c/DOTS.BIN", nullptr, nullptr},
        PathCase{"ParentAboveTheRoot", "F:\\SRC.BIN", "C:\\..\\..\\UP.BIN", 0, "c/UP.BIN", nullptr, nullptr},
        PathCase{"ForwardSlashes", "F:\\SRC.BIN", "C:/SUB/../FWD.BIN", 0, "c/FWD.BIN", nullptr, nullptr},
        PathCase{"DriveRelative", "F:\\SRC.BIN", "c:rel.bin", 0, "c/REL.BIN", nullptr, nullptr},
        PathCase{"EightThree", "F:\\SRC.BIN", "C:\\ABCDEFGH.BIN", 0, "c/ABCDEFGH.BIN", nullptr, nullptr},
        PathCase{"PastEightThree", "F:\\SRC.BIN", "C:\\LONGFILENAME.BINARY", 0, "c/LONGFILENAME.BINARY", nullptr,
                 nullptr},
        PathCase{"FolderThatIsNotThere", "F:\\SRC.BIN", "C:\\NEW\\X.BIN", 2, nullptr, " ERROR File Opening ",
                 " Destination file not successfully opened."},
        // D: is one of A: to D:, but no folder is behind it: the drive query fails.
        PathCase{"UnmappedLetterOfTheList", "F:\\SRC.BIN", "D:\\X.BIN", 2, nullptr, nullptr, "Error in getdfree"},
        PathCase{"MappedLetterPastTheList", "F:\\SRC.BIN", "f:\\X.BIN", 2, nullptr, kDrive,
                 " Invalid drive assignment F: for destination file. "},
        PathCase{"DigitBeforeTheColon", "F:\\SRC.BIN", "1:\\X.BIN", 2, nullptr, kDrive,
                 " Invalid drive assignment 1: for destination file. "},
        // One character however many bytes: e with an acute accent is a drive, and none of A: to D:.
        PathCase{"LetterPastAsciiBeforeTheColon", "F:\\SRC.BIN", "\xc3\xa9:\\X.BIN", 2, nullptr, kDrive,
                 " Invalid drive assignment \xc3\xa9: for destination file. "},
        PathCase{"RemoteDotsAndParent", "F:\\SUB\\..\\.\\SRC.BIN", "C:\\DST.BIN", 0, "c/DST.BIN", nullptr, nullptr},
        PathCase{"RemoteAboveItsRoot", "F:\\..\\..\\SRC.BIN", "C:\\DST.BIN", 0, "c/DST.BIN", nullptr, nullptr},
        PathCase{"RemoteDriveRelativeSmallLetters", "f:src.bin", "C:\\DST.BIN", 0, "c/DST.BIN", nullptr, nullptr},
        PathCase{"RemoteBlank", "F:\\MY SRC.BIN", "C:\\DST.BIN", 0, "c/DST.BIN", nullptr, nullptr},
        PathCase{"OnlyBlanks", "F:\\SRC.BIN", "   ", 2, nullptr, " ERROR File Opening ",
                 " Destination file not successfully opened."},
        PathCase{"RemoteEmpty", "", "C:\\DST.BIN", 2, nullptr, kOpening, kOpeningMsg},
        PathCase{"RemoteIsAFolder", "F:\\", "C:\\DST.BIN", 2, nullptr, kOpening, kOpeningMsg},
        // A device has no length to measure: endless /dev/zero is refused, not copied forever.
        PathCase{"RemoteIsADevice", "/dev/zero", "C:\\DST.BIN", 2, nullptr, kOpening, kOpeningMsg},
        PathCase{"RemoteUnmappedLetter", "G:\\SRC.BIN", "C:\\DST.BIN", 2, nullptr, kOpening, kOpeningMsg},
        PathCase{"RemoteDigitBeforeTheColon", "9:\\SRC.BIN", "C:\\DST.BIN", 2, nullptr, kOpening, kOpeningMsg}),
    [](const testing::TestParamInfo<PathCase>& i) { return std::string(i.param.label); });

// A remote name past 8.3: the default path takes the first 8 characters of the name and
// the first 4 of the extension. It is the remote's own name however long the path
// before it, or the name itself, is: a path's first 80 characters may end inside it.
TEST(BadInput, DefaultPathCutsARemoteNamePastEightThree) {
  struct Case {
    std::string folder;  // on F:, empty for its root
    std::string name;
    const char* shown;   // the default name, as the prompt shows it
  };
  const Case cases[] = {
      {"", "longfilename.text", "LONGFILE.TEX"},
      // "F:\" + 70 + "\" + "quarter3.txt": the first 80 characters end in "quart".
      {std::string(70, 'd'), "quarter3.txt", "QUARTER3.TXT"},
      // "F:\" + 76 + "\": the first 80 characters end at the separator.
      {std::string(76, 'd'), "quarter3.txt", "QUARTER3.TXT"},
      // A name longer than 80 characters whose extension comes after them.
      {"", std::string(100, 'a') + ".txt", "AAAAAAAA.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Term t;
    Drives d(t);
    const std::string src = e2e::binary_content(50000);
    e2e::write_file(d.f / c.folder / c.name, src);
    const std::string remote = "F:\\" + (c.folder.empty() ? "" : c.folder + "\\") + c.name;
    t.start({BRAVEL_EXE, "d", remote}, d.options());
    ASSERT_TRUE(t.wait_for_text(e2e::kDownloadPrompt)) << t.dump();
    ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
    EXPECT_TRUE(t.contains(std::string("< C:\\TEMP\\") + c.shown + " >")) << t.dump();
    t.send("\r");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(e2e::content_problem(d.c / "TEMP" / c.shown, src), "");
  }
}

// ---- names too long for their windows -----------------------------------------------------

// The transfer window fits names of 63 characters together (source and destination) and
// no more; without it the copy still runs, and nothing of its texts lands elsewhere. At
// about 530 characters the window's columns would wrap round past 255 into the screen.
TEST(LongNames, TransferWindowUpTo63CharactersThenTheCopyRunsWithoutIt) {
  for (int together : {63, 64, 530}) {
    SCOPED_TRACE(std::to_string(together) + " characters");
    Term t;
    Drives d(t);
    const std::string src = e2e::binary_content(100000);
    // "F:\" + folder + "\SRC.BIN" and "C:\DST.BIN": 21 characters besides the folder,
    // which is cut into components of at most 200 (a host name's limit is 255).
    const size_t folder_length = static_cast<size_t>(together - 21);
    std::string folder;
    std::filesystem::path host = d.f;
    while (folder.size() < folder_length) {
      if (!folder.empty()) folder += '\\';
      const std::string part(std::min<size_t>(200, folder_length - folder.size()), 'D');
      folder += part;
      host /= part;
    }
    ASSERT_EQ(folder.size(), folder_length);
    e2e::write_file(host / "SRC.BIN", src);
    t.start({BRAVEL_EXE, "d", "F:\\" + folder + "\\SRC.BIN"}, d.options());
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", src), "");
    const std::string raw = t.raw();
    bool shown = raw.find("Transferring file") != std::string::npos;
    EXPECT_EQ(shown, together == 63);
    EXPECT_EQ(raw.find("Bytes transferred") != std::string::npos, together == 63);
    EXPECT_EQ(e2e::stray_report(e2e::scan_output(raw)), "");
  }
}

// The overwrite window fits names of 37 characters; for longer ones the question is
// asked all the same, its texts written where the cursor is, and answered as usual.
TEST(LongNames, OverwriteQuestionAskedWithAndWithoutItsWindow) {
  struct Case {
    int length;
    const char* key;
    int status;
  };
  for (const Case& c : {Case{37, "y", 0}, Case{38, "y", 0}, Case{38, "n", 1}, Case{60, "Y", 0}}) {
    SCOPED_TRACE(std::to_string(c.length) + " characters, key " + c.key);
    Term t;
    Drives d(t);
    KeptFiles kept;
    std::string name = std::string(static_cast<size_t>(c.length - 7), 'L') + ".BIN";  // "C:\" + name
    e2e::Overwriting run{.name = name, .kept = &kept, .keep_old = c.status != 0};
    const std::string& src = run.source;
    ASSERT_TRUE(e2e::run_to_question(t, d, run));
    EXPECT_TRUE(t.contains("Overwrite the existing file")) << t.dump();
    EXPECT_EQ(t.contains(" Overwrite? "), c.length <= 37) << "the window and its title" << t.dump();
    t.send(c.key);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), c.status) << st << t.dump();
    EXPECT_EQ(kept.changes(), "");
    if (c.status == 0) {
      EXPECT_EQ(e2e::content_problem(d.c / name, src), "");
    }
  }
}

}  // namespace

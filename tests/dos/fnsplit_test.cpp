#include "platform/dos/fnsplit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct split_case {
  std::string path;
  std::string drive;
  std::string dir;
  std::string name;
  std::string ext;
};

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A directory of exactly 80 characters and then a name: everything after the 80th
// character is ignored, so the name vanishes and the directory is cut to 65.
const std::string over_80 = "\\" + repeat('D', 78) + "\\NAME.TXT";
// The 80th character ends the name: the extension after it is not seen.
const std::string name_at_80 = "\\" + repeat('N', 70) + "\\NAMEFILE.TXT";
// 70 characters of directory, then a name that stays within the first 80.
const std::string dir_70 = "\\" + repeat('E', 68) + "\\F.C";

const split_case cases[] = {
    {"D:\\NET\\REPORT.TEXT", "D:", "\\NET\\", "REPORT", ".TEX"},
    {"LONGFILENAME", "", "", "LONGFILE", ""},
    {"DIR\\F", "", "DIR\\", "F", ""},
    {"C:\\TEMP\\README.md", "C:", "\\TEMP\\", "README", ".md"},
    {"c:/temp/report.txt", "c:", "/temp/", "report", ".txt"},
    {"C:\\MIXED/SEPS\\X.Y", "C:", "\\MIXED/SEPS\\", "X", ".Y"},
    {"C:", "C:", "", "", ""},
    {"C:FOO.BAR", "C:", "", "FOO", ".BAR"},
    {"1:FOO", "1:", "", "FOO", ""},
    // A drive's character is one character, as names are cut: a UTF-8 sequence, or one
    // byte that starts none.
    {"\xc3\xa9:\\X.TXT", "\xc3\xa9:", "\\", "X", ".TXT"},
    {"\xf0\x9f\x98\x80:X", "\xf0\x9f\x98\x80:", "", "X", ""},
    {"\xe9:X", "\xe9:", "", "X", ""},
    {"\xc3\xa9\xc3\xa9:X", "", "", "\xc3\xa9\xc3\xa9:X", ""},
    {"\xe9x:X", "", "", "\xe9x:X", ""},
    {"", "", "", "", ""},
    {"   ", "", "", "", ""},
    {"   C:\\A\\B.C", "C:", "\\A\\", "B", ".C"},
    {"C:\\TEMP\\", "C:", "\\TEMP\\", "", ""},
    {"\\", "", "\\", "", ""},
    {"C:\\NET\\.", "C:", "\\NET\\.", "", ""},
    {"C:\\NET\\..", "C:", "\\NET\\..", "", ""},
    {"..", "", "..", "", ""},
    {".", "", ".", "", ""},
    {"..\\UP.TXT", "", "..\\", "UP", ".TXT"},
    {"C:\\NET\\...", "C:", "\\NET\\", "..", "."},
    {"ARCHIVE.TAR.GZ", "", "", "ARCHIVE.", ".GZ"},
    {"A.B.C", "", "", "A.B", ".C"},
    {"C:\\DIR.EXT\\NAME", "C:", "\\DIR.EXT\\", "NAME", ""},
    {".PROFILE", "", "", "", ".PRO"},
    {"NAME.", "", "", "NAME", "."},
    {"TOOLONGNAME.TOOLONG", "", "", "TOOLONGN", ".TOO"},
    {over_80, "", repeat('D', 65).replace(0, 1, "\\"), "", ""},
    {"  " + over_80, "", repeat('D', 65).replace(0, 1, "\\"), "", ""},
    {name_at_80, "", ("\\" + repeat('N', 70)).substr(0, 65), "NAMEFILE", ""},
    {dir_70, "", ("\\" + repeat('E', 68) + "\\").substr(0, 65), "F", ".C"},
};

void expect_split(const split_case& c) {
  SCOPED_TRACE("path \"" + c.path + "\"");
  // Filled with garbage first: absent components must come back empty.
  char drive[dos::MAXDRIVE] = "??";
  char dir[dos::MAXDIR] = "??";
  char name[dos::MAXFILE] = "??";
  char ext[dos::MAXEXT] = "??";
  dos::fnsplit(c.path.c_str(), drive, dir, name, ext);
  EXPECT_EQ(drive, c.drive);
  EXPECT_EQ(dir, c.dir);
  EXPECT_EQ(name, c.name);
  EXPECT_EQ(ext, c.ext);
}

TEST(Fnsplit, SplitsEachPathAsDosDoes) {
  for (const split_case& c : cases) expect_split(c);
}

// UTF-8 names are cut at 8 and 3 characters, not bytes, and never inside a character; a
// byte that starts no valid sequence counts as one character.
const std::string u_umlaut = "\xC3\x9C";    // Ü
const std::string sharp_s = "\xC3\x9F";     // ß
const std::string kanji = "\xE6\x97\xA5";   // 日
const std::string grin = "\xF0\x9F\x98\x80";  // an emoji, 4 bytes
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const split_case utf8_cases[] = {
    {"F:\\a" + times(u_umlaut, 4) + ".txt", "F:", "\\", "a" + times(u_umlaut, 4), ".txt"},
    {"F:\\a" + times(u_umlaut, 8) + ".txt", "F:", "\\", "a" + times(u_umlaut, 7), ".txt"},
    // The 8th character starts at the 8th byte and ends past it.
    {"abcdefg" + u_umlaut + "h", "", "", "abcdefg" + u_umlaut, ""},
    {times(grin, 9) + "." + times(grin, 4), "", "", times(grin, 8), "." + times(grin, 3)},
    {"fu" + sharp_s + "ball.fu" + sharp_s + "ball", "", "", "fu" + sharp_s + "ball", ".fu" + sharp_s},
    {times(kanji, 10) + "." + times(kanji, 4), "", "", times(kanji, 8), "." + times(kanji, 3)},
    {"\\" + kanji + "\\" + kanji + ".x", "", "\\" + kanji + "\\", kanji, ".x"},
    // Broken UTF-8: each byte on its own.
    {times("\xC3", 10), "", "", times("\xC3", 8), ""},
    {"ab\xE2\x82" "cdefgh", "", "", "ab\xE2\x82" "cdef", ""},
    {"x.\xE2\x82\xE2\x82", "", "", "x", ".\xE2\x82\xE2"},
    // The directory is cut to 65 bytes between characters.
    {"\\" + repeat('D', 63) + times(u_umlaut, 2) + "\\N", "", "\\" + repeat('D', 63), "N", ""},
    // A character across the 80th byte is not seen at all.
    {"\\" + repeat('D', 74) + "\\abc" + u_umlaut + "x", "", "\\" + repeat('D', 64), "abc", ""},
};

TEST(Fnsplit, CutsUtf8NamesBetweenCharacters) {
  for (const split_case& c : utf8_cases) expect_split(c);
}

TEST(Fnsplit, ReportsTheComponentsPresent) {
  EXPECT_EQ(dos::fnsplit("D:\\NET\\REPORT.TEXT", nullptr, nullptr, nullptr, nullptr),
            dos::DRIVE | dos::DIRECTORY | dos::FILENAME | dos::EXTENSION);
  EXPECT_EQ(dos::fnsplit("REPORT", nullptr, nullptr, nullptr, nullptr), dos::FILENAME);
  EXPECT_EQ(dos::fnsplit("C:", nullptr, nullptr, nullptr, nullptr), dos::DRIVE);
  EXPECT_EQ(dos::fnsplit("C:\\..", nullptr, nullptr, nullptr, nullptr), dos::DRIVE | dos::DIRECTORY);
  EXPECT_EQ(dos::fnsplit("*.TXT", nullptr, nullptr, nullptr, nullptr),
            dos::WILDCARDS | dos::FILENAME | dos::EXTENSION);
  EXPECT_EQ(dos::fnsplit("", nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(Fnsplit, FillsOnlyTheBuffersGiven) {
  char dir[dos::MAXDIR];
  char ext[dos::MAXEXT];
  dos::fnsplit("C:\\NET\\REPORT.TEXT", nullptr, dir, nullptr, ext);
  EXPECT_STREQ(dir, "\\NET\\");
  EXPECT_STREQ(ext, ".TEX");
}

TEST(Fnsplit, NeverWritesPastABuffer) {
  // Each buffer sits between guard bytes; the longest components must stop inside it.
  struct guarded {
    char before[8];
    char drive[dos::MAXDRIVE];
    char mid1[8];
    char dir[dos::MAXDIR];
    char mid2[8];
    char name[dos::MAXFILE];
    char mid3[8];
    char ext[dos::MAXEXT];
    char after[8];
  } g;
  std::memset(&g, 0x5A, sizeof g);
  std::string path = "C:\\" + repeat('X', 70) + "\\" + "NAMENAMENAME.EXTEXT";
  dos::fnsplit(path.c_str(), g.drive, g.dir, g.name, g.ext);
  for (const char* guard : {g.before, g.mid1, g.mid2, g.mid3, g.after}) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guard[i], 0x5A);
  }
  EXPECT_EQ(std::strlen(g.dir), 65u);
}

}  // namespace

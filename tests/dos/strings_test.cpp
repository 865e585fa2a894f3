#include "platform/dos/strings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

TEST(Strings, CaseChangesOnlyAsciiLetters) {
  // A locale where bytes above 0x7F are letters must not change anything.
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = old != nullptr ? old : "C";
  std::setlocale(LC_CTYPE, "C.UTF-8");
  for (int c = -128; c < 256; ++c) {
    int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
    int lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
    EXPECT_EQ(dos::toupper(c), upper) << c;
    EXPECT_EQ(dos::tolower(c), lower) << c;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(dos::toupper('a'), 'A');
  EXPECT_EQ(dos::toupper('z'), 'Z');
  EXPECT_EQ(dos::tolower('A'), 'a');
  EXPECT_EQ(dos::toupper(static_cast<char>(0xE4)), static_cast<char>(0xE4));
}

TEST(Strings, StruprUpperCasesInPlace) {
  char path[] = "c:\\temp\\r\xc3\xa9sum\xc3\xa9 file_1.txt";
  EXPECT_EQ(dos::strupr(path), path);
  EXPECT_STREQ(path, "C:\\TEMP\\R\xc3\xa9SUM\xc3\xa9 FILE_1.TXT");
  char empty[] = "";
  EXPECT_STREQ(dos::strupr(empty), "");
}

TEST(Strings, StrstrFindsTheFirstPlaceAndEmptyMatchesAtTheStart) {
  const char* drives = "A:B:C:D:";
  EXPECT_EQ(dos::strstr(drives, "C:"), drives + 4);
  EXPECT_EQ(dos::strstr(drives, ""), drives);
  EXPECT_EQ(dos::strstr(drives, "E:"), nullptr);
  EXPECT_EQ(dos::strstr(drives, ":B"), drives + 1);
  EXPECT_EQ(dos::strstr(drives, "D:E"), nullptr);
  const char* none = "";
  EXPECT_EQ(dos::strstr(none, ""), none);
  EXPECT_EQ(dos::strstr(none, "A:"), nullptr);
}

}  // namespace

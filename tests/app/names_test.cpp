/*
 * Runs make_upper_case over strings in place and checks both the rewritten text and the returned
 * character, which is the first one after the change: 'M' for "my file.txt".
 */
#include <gtest/gtest.h>

#include <string>

#include "app/bravel.h"

TEST(MakeUpperCase, StopsAtTheFirstBlank) {
  struct Case {
    std::string in, out;
    char first;
  } cases[] = {
      {"c:\\temp\\report.txt", "C:\\TEMP\\REPORT.TXT", 'C'},
      {"my file.txt", "MY file.txt", 'M'},
      {" lead", " lead", ' '},
      {"", "", '\0'},
      {"\xe9t\xe9", "\xe9T\xe9", '\xe9'},  // only ASCII letters change
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(make_upper_case(s.data()), c.first) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// The progress line of line mode: the counts with digit grouping, the share done, the rate
// in decimal units and the time left, or how long the whole copy took.
#include "platform/console/lines.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, ReadsAsTheCopyGoes) {
  struct Case {
    long long done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 1024000, 0, "0 of 1,024,000 bytes  0%  0.0 B/s  -:--:-- left"},
      {512000, 1024000, 2.0, "512,000 of 1,024,000 bytes  50%  256 kB/s  0:00:02 left"},
      {1234567890, 9876543210, 65, "1,234,567,890 of 9,876,543,210 bytes  12%  19.0 MB/s  0:07:35 left"},
      {1, 100000, 1.0, "1 of 100,000 bytes  0%  1.0 B/s  27:46:39 left"},
      // Done: how long it took instead of the time left.
      {1024000, 1024000, 3.4, "1,024,000 of 1,024,000 bytes  100%  301 kB/s  in 0:00:03"},
      {0, 0, 0, "0 of 0 bytes  100%  0.0 B/s  in 0:00:00"},
      // A source that grew while it was copied is done at its first length.
      {2000, 1000, 1.0, "2,000 of 1,000 bytes  100%  2.0 kB/s  in 0:00:01"},
      // No length known: the count and the rate.
      {999, -1, 1.0, "999 bytes  999 B/s"},
      {5'000'000'000'000LL, 9'000'000'000'000LL, 1000, "5,000,000,000,000 of 9,000,000,000,000 bytes  55%  5.0 GB/s  0:13:20 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[160];
    const std::size_t n = con::progress_text(out, sizeof out, c.done, c.total, c.seconds);
    EXPECT_EQ(std::string(out, n), c.text);
    EXPECT_EQ(out[n], '\0');
  }
}

// On a narrow terminal the line ends at the last whole figure that leaves the last column
// free: the time left goes first, then the rate, the share, the unit, the total.
TEST(ProgressLine, FitsTheTerminalAtAFiguresEnd) {
  struct Case {
    std::size_t columns;
    const char* text;
  };
  const auto check = [](long long done, long long total, double seconds, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.columns) + " columns: " + c.text);
      char out[160];
      const std::size_t n = con::progress_text(out, sizeof out, done, total, seconds, c.columns);
      EXPECT_EQ(std::string(out, n), c.text);
      EXPECT_EQ(out[n], '\0');
    }
  };
  check(512000, 1024000, 2.0,
        {{0, "512,000 of 1,024,000 bytes  50%  256 kB/s  0:00:02 left"},
         {56, "512,000 of 1,024,000 bytes  50%  256 kB/s  0:00:02 left"},
         {55, "512,000 of 1,024,000 bytes  50%  256 kB/s"},
         {42, "512,000 of 1,024,000 bytes  50%  256 kB/s"},
         {41, "512,000 of 1,024,000 bytes  50%"},
         {32, "512,000 of 1,024,000 bytes  50%"},
         {31, "512,000 of 1,024,000 bytes"},
         {26, "512,000 of 1,024,000"},
         {20, "512,000"},
         {8, "512,000"},
         // Not even the count fits: an empty line rather than a piece of a number.
         {7, ""},
         {1, ""}});
  check(1024000, 1024000, 3.4, {{40, "1,024,000 of 1,024,000 bytes  100%"}});
  check(999, -1, 1.0, {{18, "999 bytes"}, {19, "999 bytes  999 B/s"}});
}

TEST(ProgressLine, CutToItsBufferAndTerminated) {
  char out[12];
  const std::size_t n = con::progress_text(out, sizeof out, 512000, 1024000, 2.0);
  EXPECT_EQ(n, sizeof out - 1);
  EXPECT_EQ(std::string(out), "512,000 of ");
}

}  // namespace

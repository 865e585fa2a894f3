// The cell moves: which cells each routine writes, in which unit it counts, and where it stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "win/zmov.h"

namespace {

using cells = std::vector<std::uint16_t>;

// Each value is non-zero and unlike the others, so a cell taken from the wrong array or index
// fails the comparison. Zero is left to mean an empty cell.
constexpr std::uint16_t s0 = 0x1741, s1 = 0x1742, s2 = 0x1743, s3 = 0x1744;
constexpr std::uint16_t d0 = 0x7061, d1 = 0x7062, d2 = 0x7063, d3 = 0x7064;

enum class move { if0, ifn0 };

struct move_case {
  const char* name;
  move routine;
  cells dest, src;
  // The routines halve this and drop the remainder: 7 gives 3 cells, so a fourth cell must keep
  // its value, and 1 gives none.
  std::uint16_t len;  // bytes
  cells expected;
};
// Test names stay readable and the same from build to build.
void PrintTo(const move_case& c, std::ostream* os) { *os << c.name; }

class CellMove : public ::testing::TestWithParam<move_case> {};

TEST_P(CellMove, WritesOnlyTheCellsItShould) {
  const move_case& c = GetParam();
  cells dest = c.dest;
  const cells src = c.src;
  if (c.routine == move::if0)
    if0move(dest.data(), src.data(), c.len);
  else
    ifn0move(dest.data(), src.data(), c.len);
  EXPECT_EQ(dest, c.expected);
  EXPECT_EQ(src, c.src) << "the source changed";
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Zmov, CellMove,
    ::testing::Values(
        move_case{"if0_fills_only_empty_cells", move::if0, {0, d1, 0}, {s0, s1, s2}, 6, {s0, d1, s2}},
        move_case{"ifn0_copies_only_full_cells", move::ifn0, {d0, d1, d2}, {0, s1, 0}, 6, {d0, s1, d2}},
        move_case{"if0_zero_onto_zero_stays_zero", move::if0, {0, 0, d2}, {0, s1, 0}, 6, {0, s1, d2}},
        move_case{"ifn0_never_writes_a_zero", move::ifn0, {d0, 0, d2}, {0, 0, 0}, 6, {d0, 0, d2}},
        move_case{"if0_odd_length_moves_3_of_4", move::if0, {0, 0, 0, 0}, {s0, s1, s2, s3}, 7, {s0, s1, s2, 0}},
        move_case{"ifn0_odd_length_moves_3_of_4", move::ifn0, {d0, d1, d2, d3}, {s0, s1, s2, s3}, 7, {s0, s1, s2, d3}},
        move_case{"if0_one_byte_moves_nothing", move::if0, {0, 0}, {s0, s1}, 1, {0, 0}},
        move_case{"ifn0_length_0_moves_nothing", move::ifn0, {d0, d1}, {s0, s1}, 0, {d0, d1}}),
    [](const ::testing::TestParamInfo<move_case>& i) { return i.param.name; });

// Long enough for the vector part of the loops and an odd tail: cell i of the source is
// only ever paired with cell i of the destination.
TEST(ZmovLong, ConditionalMovesKeepCellsAligned) {
  // The length passed below is 2003 * 2 + 1 = 4007 bytes, which still fits 16 bits and halves back
  // to 2003 cells. Cell n is one extra, past the end.
  constexpr int n = 2000 + 3;
  cells dest(n + 1), src(n + 1), want_if0(n + 1), want_ifn0(n + 1);
  for (int i = 0; i <= n; ++i) {
    // Periods 3 and 5 give every pairing of empty and full: both empty at 0, only the destination
    // at 3, only the source at 5, neither at 1.
    dest[i] = i % 3 == 0 ? 0 : static_cast<std::uint16_t>(0x7000 + i);
    src[i] = i % 5 == 0 ? 0 : static_cast<std::uint16_t>(0x1000 + i);
  }
  for (int i = 0; i <= n; ++i) {
    const bool inside = i < n;
    want_if0[i] = inside && dest[i] == 0 ? src[i] : dest[i];
    // At i = n the source holds 0x17D3, yet the destination must keep its 0x77D3.
    want_ifn0[i] = inside && src[i] != 0 ? src[i] : dest[i];
  }
  cells a = dest, b = dest;
  if0move(a.data(), src.data(), n * 2 + 1);
  ifn0move(b.data(), src.data(), n * 2 + 1);
  EXPECT_EQ(a, want_if0);
  EXPECT_EQ(b, want_ifn0);
}

struct fill_case {
  const char* name;
  const char* text;  // null: chartoscrn of 'x'
  // Counted in cells, unlike the byte lengths of the moves.
  std::uint16_t count;
  int written;
};
void PrintTo(const fill_case& c, std::ostream* os) { *os << c.name; }

class CellFill : public ::testing::TestWithParam<fill_case> {};

TEST_P(CellFill, WritesCountCellsAtMostAndNothingBeyond) {
  const fill_case& c = GetParam();
  constexpr std::uint16_t untouched = 0xBEEF;
  // Twelve cells outrun the largest count, 10, so a write past the end would replace a marker.
  cells dest(12, untouched);
  if (c.text != nullptr)
    strtoscrn(dest.data(), c.text, 0x1F, c.count);
  else
    chartoscrn(dest.data(), 'x', 0x1F, c.count);
  for (int i = 0; i < 12; ++i) {
    // The text is indexed only below written, so the loop never reads beyond the string.
    const std::uint16_t ch = c.text != nullptr && i < c.written ? c.text[i] : 'x';
    const std::uint16_t want = i < c.written ? static_cast<std::uint16_t>(0x1F00 | ch) : untouched;
    EXPECT_EQ(dest[i], want) << "cell " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zmov, CellFill,
    ::testing::Values(fill_case{"str_count_below_length", "HELLO", 3, 3},
                      fill_case{"str_count_beyond_length", "HELLO", 10, 5},
                      fill_case{"str_count_0", "HELLO", 0, 0},
                      fill_case{"str_empty", "", 10, 0},
                      fill_case{"char_count_5", nullptr, 5, 5},
                      fill_case{"char_count_0", nullptr, 0, 0}),
    [](const ::testing::TestParamInfo<fill_case>& i) { return i.param.name; });

TEST(ZmovFill, StrtoscrnKeepsHighCharacterCodes) {
  std::uint16_t dest[2] = {0, 0};
  // Where char is signed, 0xC9 would widen to 0xFFC9 and swamp the attribute byte; going through
  // unsigned char keeps it 0x70C9.
  strtoscrn(dest, "\xC9\xBB", 0x70, 2);
  EXPECT_EQ(dest[0], 0x70C9);
  EXPECT_EQ(dest[1], 0x70BB);
}

}  // namespace

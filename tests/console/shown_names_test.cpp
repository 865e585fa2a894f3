// How names' bytes become cells: the UTF-8 decoder the console and the DOS services
// share, and the picture of a name in code page 437.
#include "platform/console/shown_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/cp437.h"
#include "platform/dos/utf8.h"

namespace {

TEST(Utf8Decode, EveryCodePointReadsBackFromItsShortestForm) {
  for (char32_t u = 0; u <= 0x10FFFF; ++u) {
    // Four bytes hold the longest UTF-8 form but leave no room for a terminator, so the length n
    // has to go to the decoder along with the buffer.
    char bytes[4];
    const int n = con::utf8_encode(u, bytes);
    // Surrogates have no UTF-8 form, so the encoder must give 0. Skipping the rest also keeps a
    // zero length away from the decoder calls below.
    if (u >= 0xD800 && u <= 0xDFFF) {
      ASSERT_EQ(n, 0);
      continue;
    }
    char32_t got = 0;
    ASSERT_EQ(utf8::decode(bytes, static_cast<std::size_t>(n), &got), n) << std::hex << unsigned{u};
    ASSERT_EQ(unsigned{got}, unsigned{u});
    // One byte short is never a character.
    if (n > 1) {
      // U+00E9 is C3 A9, for example: given C3 alone the decoder must answer 0, not a length or a
      // partial value.
      ASSERT_EQ(utf8::decode(bytes, static_cast<std::size_t>(n - 1), &got), 0) << std::hex << unsigned{u};
    }
  }
}

TEST(Utf8Decode, BrokenFormsStartNoCharacter) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"continuation_alone", "\x80"},
      {"lead_then_ascii", "\xC3("},
      {"three_byte_lead_cut_short", "\xE2\x82."},
      {"overlong_slash", "\xC0\xAF"},
      {"overlong_nul", "\xC0\x80"},
      {"overlong_three_bytes", "\xE0\x80\xAF"},
      {"overlong_four_bytes", "\xF0\x80\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"past_u10ffff", "\xF4\x90\x80\x80"},
      {"five_byte_lead", "\xF8\x88\x80\x80\x80"},
      {"fe_byte", "\xFE"},
      {"ff_byte", "\xFF"},
  };
  for (const auto& c : cases) {
    char32_t got = 0;
    EXPECT_EQ(utf8::decode(c.bytes.data(), c.bytes.size(), &got), 0) << c.name;
    // The decoder's 0 means no character, yet the length must still be 1, so that a caller
    // stepping through a name gets past a broken byte and tries again at the next one.
    EXPECT_EQ(utf8::char_length(c.bytes.data(), c.bytes.size()), 1u) << c.name;
  }
}

// Cells as the bytes of a string, for comparing with a literal.
std::string cells(const std::string& name) {
  // Room for 255 cells and the terminator; a longer test name would be cut here and fail its
  // comparison.
  char out[256];
  const std::size_t n = con::shown_text(name.c_str(), out, sizeof out);
  return std::string(out, n);
}

TEST(ShownNames, EachCharacterIsOneCell) {
  const struct {
    const char* name;
    // A literal is split after an escape such as \x9F when a hex digit follows, since the escape
    // would otherwise take in the "e" as well.
    std::string bytes;
    std::string cells;  // code page 437
  } cases[] = {
      {"ascii_unchanged", "REPORT.TXT", "REPORT.TXT"},
      {"ascii_controls_as_today", "a\x01\x1b\x7f", "a\x01\x1b\x7f"},
      {"latin_letters", "\xC3\x84rger \xC3\xA9t\xC3\xA9 Gr\xC3\xBC\xC3\x9F" "e", "\x8Erger \x82t\x82 Gr\x81\xE1" "e"},
      {"pound_n_tilde_nbsp", "\xC2\xA3\xC3\xB1\xC2\xA0", "\x9C\xA4\xFF"},
      {"greek_it_has", "\xCE\xB1\xCE\xA3\xCF\x80", "\xE0\xE4\xE3"},  // α Σ π
      {"greek_it_lacks", "\xCE\xBB\xCE\xBE", "\xFE\xFE"},            // λ ξ
      {"cyrillic", "\xD0\x96\xD1\x83\xD0\xBA", "\xFE\xFE\xFE"},
      {"cjk", "\xE6\x96\x87\xE4\xBB\xB6.txt", "\xFE\xFE.txt"},
      {"emoji", "\xF0\x9F\x98\x80!", "\xFE!"},
      {"c1_control", "\xC2\x9B" "1m", "\xFE" "1m"},
      // Code page 437 keeps these among its control codes, which move the cursor.
      {"symbols_on_control_codes", "\xE2\x99\xAA\xE2\x97\x99\xE2\x98\xBA", "\xFE\xFE\xFE"},
      {"box_line_it_has", "\xE2\x95\x94", "\xC9"},
      {"broken_bytes_one_cell_each", "\xC3(\xE2\x82.", "\xC3(\xE2\x82."},
      {"overlong_one_cell_a_byte", "\xC0\xAF", "\xC0\xAF"},
      {"high_bytes_one_cell_each", "\x80\xFE\xFF", "\x80\xFE\xFF"},
      {"utf8_after_broken_byte", "\xC3\xC3\xA9", "\xC3\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cells(c.bytes), c.cells);
    // The expected string has one byte per cell, so its size is the width: "cjk" goes in as 10
    // bytes and takes 6 cells.
    EXPECT_EQ(con::shown_width(c.bytes.c_str()), static_cast<int>(c.cells.size()));
  }
}

TEST(ShownNames, ShortBufferCutsBetweenCells) {
  char out[4] = "###";
  // Four two-byte characters go in; the four-byte buffer takes three cells and the terminator, and
  // the count returned leaves the terminator out.
  EXPECT_EQ(con::shown_text("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", out, sizeof out), 3u);
  EXPECT_EQ(std::string(out), "\x82\x82\x82");
  // A buffer of one byte has room for the terminator alone, which must replace the \x82 left by
  // the call before.
  EXPECT_EQ(con::shown_text("abc", out, 1), 0u);
  EXPECT_EQ(out[0], '\0');
}

}  // namespace

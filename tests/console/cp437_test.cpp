// The code page 437 glyphs sent to the terminal.
#include "platform/console/cp437.h"

#include <cerrno>
#include <iconv.h>
#include <string>

#include <gtest/gtest.h>

namespace {

// gtest cannot print a char32_t.
std::uint32_t code(char32_t u) { return u; }

// Trusts the glyph's stored length instead of the lead byte, and masks off the marker bits: E2 95
// 94 gives 0x2 << 12 | 0x15 << 6 | 0x14, which is 0x2554. Another length gives a value that is no
// code point, so the comparison fails.
char32_t decode_utf8(const con::glyph& g) {
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended where
  // char is signed; the one-byte case uses it unmasked.
  const auto b = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(g.bytes[i])); };
  switch (g.length) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return 0xFFFFFFFF;
  }
}

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t ch;
    char32_t u;
  } pairs[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x07, U'\u2022'},
      {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},
      {0x20, U' '},      {0x41, U'A'},      {0x5C, U'\\'},     {0x7E, U'~'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'},
      {0xBB, U'\u2557'}, {0xBC, U'\u255D'}, {0xBF, U'\u2510'}, {0xC0, U'\u2514'}, {0xC4, U'\u2500'},
      {0xC8, U'\u255A'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD9, U'\u2518'}, {0xDA, U'\u250C'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(code(con::cp437_to_unicode(p.ch)), code(p.u)) << "character 0x" << std::hex << int{p.ch};
    EXPECT_EQ(code(decode_utf8(con::cp437_glyph(p.ch))), code(p.u)) << "UTF-8 of 0x" << std::hex << int{p.ch};
  }
}

// glibc's own IBM437 converter agrees on the upper half (below 0x80 it gives controls,
// which the screen never sends).
TEST(Cp437, UpperHalfMatchesTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  // iconv_open reports failure as -1 cast to its handle type, not as null.
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter installed";
  for (int ch = 0x80; ch <= 0xFF; ++ch) {
    char in = static_cast<char>(ch);
    char out[4]{};
    char* pin = &in;
    char* pout = out;
    // iconv advances both pointers and lowers both counts, so they are set afresh for each
    // character.
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &pin, &in_left, &pout, &out_left), static_cast<std::size_t>(-1)) << ch;
    // The low byte comes first, and three bytes are enough because no code point exceeds 0x10FFFF.
    const char32_t u = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
                       static_cast<unsigned char>(out[2]) << 16;
    EXPECT_EQ(code(con::cp437_to_unicode(static_cast<std::uint8_t>(ch))), code(u)) << "0x" << std::hex << ch;
  }
  iconv_close(cd);
}

TEST(Cp437, NoCellSendsAControlByteAndEveryGlyphIsValidUtf8) {
  for (int ch = 0; ch < 256; ++ch) {
    SCOPED_TRACE(testing::Message() << "character 0x" << std::hex << ch);
    const con::glyph& g = con::cp437_glyph(static_cast<std::uint8_t>(ch));
    ASSERT_GE(g.length, 1);
    ASSERT_LE(g.length, 3);
    for (int i = 0; i < g.length; ++i) {
      const auto b = static_cast<unsigned char>(g.bytes[i]);
      // Bytes 0x80 to 0x9F pass here, since they are ordinary continuation bytes in UTF-8; the C1
      // controls are ruled out below, on the decoded code point.
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte 0x" << int{b};
    }
    const char32_t u = con::cp437_to_unicode(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(code(decode_utf8(g)), code(u));
    EXPECT_FALSE(u >= 0x80 && u <= 0x9F) << "a C1 control";
    char shortest[4];
    // An overlong form would decode to the same code point, as C1 81 does to 'A', so only the
    // length of a fresh encoding tells them apart.
    EXPECT_EQ(con::utf8_encode(u, shortest), g.length) << "not the shortest form";
  }
}

TEST(Cp437, UnicodeMapsBackToTheCharacter) {
  // Starts at 1 because 0x00 shows as a blank, the same code point as 0x20, and the way back can
  // give only one of them.
  for (int ch = 1; ch < 256; ++ch)
    EXPECT_EQ(con::unicode_to_cp437(con::cp437_to_unicode(static_cast<std::uint8_t>(ch))), ch) << ch;
  EXPECT_EQ(con::unicode_to_cp437(U'\u20AC'), 0) << "the euro sign is not in the code page";
  EXPECT_EQ(con::unicode_to_cp437(U'\u0001'), 0) << "a control is not the smiley";
}

TEST(Cp437, Utf8EncodingOfEveryLength) {
  const struct {
    char32_t u;
    std::string bytes;
  } cases[] = {{U'A', "A"},
               {U'\u00E9', "\xC3\xA9"},
               {U'\u2554', "\xE2\x95\x94"},
               {U'\U0001F600', "\xF0\x9F\x98\x80"},
               {0xD800, ""},
               {0x110000, ""}};
  for (const auto& c : cases) {
    char out[4];
    const int n = con::utf8_encode(c.u, out);
    // A surrogate or a value past 0x10FFFF must give length 0, hence the empty strings.
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.bytes) << std::hex << code(c.u);
  }
}

}  // namespace

// UTF-8 as host names are written: where a character starts and ends, and what it is.
// fnsplit cuts names with it, and the console (which links this layer) shows and reads
// typed names with it, so that both agree on what one character of a name is.
#pragma once

#include <cstddef>

namespace utf8 {

// The valid UTF-8 sequence at the start of s, which has n bytes: its length (1 for an
// ASCII byte, 2 to 4 otherwise) with the code point in *u, or 0 when s starts no valid
// sequence (a stray continuation byte, a lead byte without all its continuations, an
// overlong form, a surrogate or a code point past U+10FFFF).
constexpr int decode(const char* s, std::size_t n, char32_t* u) {
  if (n == 0) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) {
    *u = lead;
    return 1;
  }
  int more;
  char32_t c;
  char32_t least;  // the smallest code point this length may carry
  if ((lead & 0xE0) == 0xC0) {
    more = 1, c = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, c = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, c = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (n < static_cast<std::size_t>(more) + 1) return 0;
  for (int i = 1; i <= more; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = c << 6 | (b & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *u = c;
  return more + 1;
}

// Bytes of the character at the start of s (n > 0 bytes there): a valid sequence, or the
// one byte that starts none. A name is shown and cut one such character at a time.
constexpr std::size_t char_length(const char* s, std::size_t n) {
  char32_t u = 0;
  const int len = decode(s, n, &u);
  return len > 0 ? static_cast<std::size_t>(len) : 1;
}

}  // namespace utf8

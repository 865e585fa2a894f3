// Text from outside (a path, a setting) written on a terminal line as plain text: its
// bytes as they are, except what could steer the terminal or is not text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/dos/utf8.h"

namespace con {

// Hands text[0..n) to out.put(bytes, length) in pieces: C0 controls and DEL as octal
// escapes (\033), bytes of invalid UTF-8 and of C1 controls as hexadecimal ones (\x9b),
// everything else unchanged.
template <class Out>
void put_escaped(Out& out, const char* text, std::size_t n) {
  char escape[8];
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\%03o", b);
      out.put(escape, 4);
      ++i;
      continue;
    }
    char32_t u = 0;
    const int len = utf8::decode(text + i, n - i, &u);
    if (len > 0 && !(u >= 0x80 && u <= 0x9F)) {
      out.put(text + i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
      continue;
    }
    for (int k = 0; k < (len > 0 ? len : 1); ++k, ++i) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
      out.put(escape, 4);
    }
  }
}

// A line built in a fixed buffer: what does not fit is dropped, never written past it.
template <std::size_t N>
struct line_text {
  char data[N];
  std::size_t length = 0;

  void put(const char* bytes, std::size_t n) {
    if (n > N - length) n = N - length;
    std::memcpy(data + length, bytes, n);
    length += n;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
};

}  // namespace con

// Building texts in the program's fixed buffers: a text that does not fit is cut,
// never written past the buffer.
#pragma once

#include <cstddef>
#include <cstring>

template <std::size_t N>
void append_text(char (&buf)[N], const char* s) {
  std::size_t used = std::strlen(buf);
  while (*s != '\0' && used + 1 < N) buf[used++] = *s++;
  buf[used] = '\0';
}

template <std::size_t N>
void set_text(char (&buf)[N], const char* s) {
  buf[0] = '\0';
  append_text(buf, s);
}

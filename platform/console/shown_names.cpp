// Names' bytes turned into the cells that show them.
#include "platform/console/shown_names.h"

#include <cstring>

#include "platform/console/cp437.h"
#include "platform/dos/utf8.h"

namespace con {

namespace {

// The cell of the character at the start of s (n > 0 bytes there); *len gets its bytes.
unsigned char cell_of(const char* s, std::size_t n, std::size_t* len) {
  char32_t u = 0;
  const int seq = utf8::decode(s, n, &u);
  if (seq < 2) {
    *len = 1;
    return static_cast<unsigned char>(s[0]);
  }
  *len = static_cast<std::size_t>(seq);
  return shown_cell(u);
}

}  // namespace

std::uint8_t shown_cell(char32_t u) {
  const std::uint8_t ch = unicode_to_cp437(u);
  return ch < 0x20 ? stand_in_cell : ch;
}

int shown_width(const char* name) {
  const std::size_t n = std::strlen(name);
  int cells = 0;
  for (std::size_t i = 0; i < n; i += utf8::char_length(name + i, n - i)) ++cells;
  return cells;
}

std::size_t shown_text(const char* name, char* out, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::strlen(name);
  std::size_t cells = 0;
  for (std::size_t i = 0; i < n && cells + 1 < size;) {
    std::size_t len = 0;
    out[cells++] = static_cast<char>(cell_of(name + i, n - i, &len));
    i += len;
  }
  out[cells] = '\0';
  return cells;
}

}  // namespace con

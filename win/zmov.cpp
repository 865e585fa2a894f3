// Conditional moves and fills of screen-cell arrays.
//
// These are the inner loops of raising a window: each call walks a whole row or a whole
// image in one loop. The conditional moves store every cell, choosing between the old and
// the new value, instead of branching around the store, and read both arrays whole, so the
// compiler can turn each loop into vector selects; what ends up stored is what the
// branching form would leave.
#include "win/zmov.h"

#include <cstddef>
#include <cstring>

void if0move(std::uint16_t* dest, const std::uint16_t* src, std::uint16_t len) {
  const std::size_t cells = len / 2;  // an odd last byte is left alone
  for (std::size_t i = 0; i < cells; ++i) {
    const std::uint16_t d = dest[i];
    const std::uint16_t s = src[i];
    dest[i] = d == 0 ? s : d;
  }
}

void ifn0move(std::uint16_t* dest, const std::uint16_t* src, std::uint16_t len) {
  const std::size_t cells = len / 2;
  for (std::size_t i = 0; i < cells; ++i) {
    const std::uint16_t s = src[i];
    dest[i] = s != 0 ? s : dest[i];
  }
}

void strtoscrn(std::uint16_t* dest, const char* s, std::uint8_t attr, std::uint16_t count) {
  // Finding the end first leaves a loop without an exit test per cell.
  const std::size_t n = strnlen(s, count);
  const std::uint16_t high = static_cast<std::uint16_t>(attr << 8);
  for (std::size_t i = 0; i < n; ++i)
    dest[i] = static_cast<std::uint16_t>(high | static_cast<unsigned char>(s[i]));
}

void chartoscrn(std::uint16_t* dest, std::uint8_t ch, std::uint8_t attr, std::uint16_t count) {
  const std::uint16_t c = static_cast<std::uint16_t>(attr << 8 | ch);
  for (std::size_t i = 0; i < count; ++i) dest[i] = c;
}

// ASCII-only character and string helpers. The program's texts and DOS names are
// ASCII; a byte of 0x80 or above (or a negative signed char) is never a letter here,
// whatever the host's locale says.
#include "platform/dos/strings.h"

#include <cstring>

namespace dos {

int toupper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

int tolower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

char* strupr(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(toupper(*p));
  return s;
}

const char* strstr(const char* s, const char* t) {
  if (*t == '\0') return s;
  return std::strstr(s, t);
}

}  // namespace dos

// The grammar of a DOS path, read the same way by every part of the DOS layer:
// blanks before the path are skipped; "X:" at its start names a drive (X one character:
// one byte, or one UTF-8 sequence, as names are cut everywhere); after it "\" and
// "/" both separate components. On a drive, the blanks that end a component are not part
// of its name: DOS pads names with blanks and never stores them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/dos/utf8.h"

namespace dos::dospath {

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

constexpr const char* skip_blanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// The bytes of the drive p starts with (its leading blanks already skipped), colon
// included, or 0 when it starts with none: any character and a colon, "1:" as well as
// "\xc3\xa9:" (an e with an acute accent). Whether a drive is behind it is for
// drive_root to say; only a letter A to Z can have one.
constexpr std::size_t drive_length(const char* p) {
  if (p[0] == '\0') return 0;
  std::size_t n = 1;
  while (n < 4 && p[n] != '\0') ++n;  // enough for the longest character
  const std::size_t first = utf8::char_length(p, n);
  return p[first] == ':' ? first + 1 : 0;
}

// A component of a drive path as DOS names it: without the blanks that end it.
constexpr std::string_view dos_name(std::string_view component) {
  while (!component.empty() && component.back() == ' ') component.remove_suffix(1);
  return component;
}

// Calls each(std::string_view) for every component of p, empty ones included, in order.
template <typename Each>
void for_each_component(const char* p, Each&& each) {
  while (*p != '\0') {
    const char* start = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    each(std::string_view(start, static_cast<std::size_t>(p - start)));
    if (*p != '\0') ++p;
  }
}

}  // namespace dos::dospath

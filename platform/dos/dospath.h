// The grammar of a DOS path, read the same way by every part of the DOS layer:
// blanks before the path are skipped; "X:" at its start names a drive; after it "\" and
// "/" both separate components. On a drive, the blanks that end a component are not part
// of its name: DOS pads names with blanks and never stores them.
#pragma once

#include <cstddef>
#include <string_view>

namespace dos::dospath {

constexpr std::size_t drive_length = 2;  // "X:"

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

constexpr const char* skip_blanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// Whether p (its leading blanks already skipped) starts with a drive: any character and
// a colon. Whether a drive is behind the letter is for drive_root to say.
constexpr bool has_drive(const char* p) { return p[0] != '\0' && p[1] == ':'; }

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

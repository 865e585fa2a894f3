// Reading the terminal's terminfo entry through libtinfo, once, into a plain record.
#include "platform/console/terminfo.h"

#include <cstdio>
#include <cstring>

// term.h defines capability macros with short common names; nothing else here may
// include it.
#include <term.h>

namespace con {

namespace {

template <std::size_t N>
void copy_string(char (&to)[N], const char* from) {
  std::snprintf(to, N, "%s", from != nullptr ? from : "");
}

// A string capability of the current entry, or nullptr when it is absent, cancelled or
// too long to keep.
const char* string_cap(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return nullptr;
  if (std::strlen(s) >= capability_max) return nullptr;
  return s;
}

// The string that a parameterised colour capability gives for colour n; false when it
// gives nothing usable (too long, or with padding that only tputs would strip).
bool colour_string(const char* cap, int n, char (&out)[capability_max]) {
  const char* s = tiparm(cap, n);
  if (s == nullptr || std::strlen(s) >= capability_max || std::strstr(s, "$<") != nullptr) return false;
  copy_string(out, s);
  return true;
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// ANSI orders the colours black, red, green, yellow, blue, magenta, cyan, white; setf and
// setb take them in the IBM order (blue = 1, red = 4).
constexpr int ibm_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The colour strings of the entry, when they are not the ANSI SGR that the palettes send
// by default. Returns true when they are ANSI (or the entry has none to offer).
bool read_colours(terminal_caps& caps) {
  const char* setaf = string_cap("setaf");
  const char* setab = string_cap("setab");
  const char* setf = string_cap("setf");
  const char* setb = string_cap("setb");
  if (setaf != nullptr && setab != nullptr) {
    bool ansi = true;
    for (int i = 0; i < 8; ++i) {
      char expected_fg[8], expected_bg[8];
      std::snprintf(expected_fg, sizeof expected_fg, "\x1b[3%dm", i);
      std::snprintf(expected_bg, sizeof expected_bg, "\x1b[4%dm", i);
      if (!colour_string(setaf, i, caps.foreground[i]) || !colour_string(setab, i, caps.background[i]))
        return true;
      ansi = ansi && std::strcmp(caps.foreground[i], expected_fg) == 0 &&
             std::strcmp(caps.background[i], expected_bg) == 0;
    }
    if (ansi) return true;
    for (int i = 8; i < 16 && i < caps.colours; ++i)
      if (!colour_string(setaf, i, caps.foreground[i])) return true;
    return false;
  }
  if (setf != nullptr && setb != nullptr) {
    for (int i = 0; i < 8; ++i) {
      if (!colour_string(setf, ibm_of_ansi[i], caps.foreground[i]) ||
          !colour_string(setb, ibm_of_ansi[i], caps.background[i]))
        return true;
    }
    for (int i = 8; i < 16 && i < caps.colours; ++i)
      if (!colour_string(setf, ibm_of_ansi[i - 8] + 8, caps.foreground[i])) return true;
    return false;
  }
  return true;
}

// A string capability without its padding ("$<5>", "$<2*/>"): delays that tputs would
// make for a slow terminal, which today's terminals do not need. False when absent.
bool string_without_padding(const char* name, char (&out)[capability_max]) {
  const char* s = string_cap(name);
  if (s == nullptr) return false;
  std::size_t n = 0;
  for (const char* p = s; *p != '\0';) {
    if (p[0] == '$' && p[1] == '<') {
      if (const char* end = std::strchr(p, '>'); end != nullptr) {
        p = end + 1;
        continue;
      }
    }
    out[n++] = *p++;
  }
  out[n] = '\0';
  return n > 0;
}

// acsc is a list of pairs: the VT100 character, then the terminal's character for it.
void read_alternate_charset(terminal_caps& caps) {
  char smacs[capability_max], rmacs[capability_max];
  const char* acsc = tigetstr("acsc");
  if (!string_without_padding("smacs", smacs) || !string_without_padding("rmacs", rmacs) || acsc == nullptr ||
      acsc == reinterpret_cast<const char*>(-1))
    return;
  for (const char* p = acsc; p[0] != '\0' && p[1] != '\0'; p += 2) {
    const auto vt100 = static_cast<unsigned char>(p[0]);
    const auto own = static_cast<unsigned char>(p[1]);
    // Only printable ASCII on both sides: anything else could steer the terminal.
    if (vt100 > 0x20 && vt100 < 0x7F && own > 0x20 && own < 0x7F) caps.line_char[vt100] = static_cast<char>(own);
  }
  copy_string(caps.smacs, smacs);
  copy_string(caps.rmacs, rmacs);
  if (!string_without_padding("enacs", caps.enacs)) caps.enacs[0] = '\0';
  caps.alternate_charset = true;
}

// Both strings or neither: a cursor hidden by a terminal that cannot show it again
// would stay hidden in the shell.
void read_cursor_visibility(terminal_caps& caps) {
  if (!string_without_padding("civis", caps.civis) || !string_without_padding("cnorm", caps.cnorm)) {
    caps.civis[0] = '\0';
    caps.cnorm[0] = '\0';
  }
}

}  // namespace

terminal_caps xterm_caps(const char* term) {
  terminal_caps caps{};
  copy_string(caps.term, term);
  caps.known = false;
  caps.cursor_addressing = true;
  caps.colours = 16;
  caps.ansi_colours = true;
  copy_string(caps.civis, "\x1b[?25l");
  copy_string(caps.cnorm, "\x1b[?25h");
  return caps;
}

terminal_caps read_terminal_caps(const char* term, int fd) {
  terminal_caps caps = xterm_caps(term);
  if (term == nullptr || term[0] == '\0') return caps;
  int err = 0;
  // With an error return, setupterm prints nothing and leaves the program running.
  const bool found = setupterm(term, fd, &err) == 0;  // OK, from curses.h
  if (err != 1) return caps;
  caps.known = true;
  if (!found) {
    // A hardcopy terminal: known, but it can show no screen.
    caps.cursor_addressing = false;
    caps.colours = 0;
    caps.civis[0] = caps.cnorm[0] = '\0';
    return caps;
  }
  caps.cursor_addressing = string_cap("cup") != nullptr;
  const int colours = tigetnum("colors");
  caps.colours = colours > 0 ? colours : 0;
  if (caps.colours == 8 && (starts_with(term, "xterm") || starts_with(term, "screen") || starts_with(term, "tmux")))
    caps.colours = 16;
  if (caps.colours > 0) caps.ansi_colours = read_colours(caps);
  read_alternate_charset(caps);
  read_cursor_visibility(caps);
  // Everything needed is in caps now; the entry itself is not kept.
  del_curterm(set_curterm(nullptr));
  return caps;
}

}  // namespace con

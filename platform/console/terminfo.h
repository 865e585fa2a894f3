// What the user's terminal can do, read once from its terminfo entry: cursor addressing,
// the number of colours, colour strings that are not the usual ANSI ones, the alternate
// character set for line drawing and the strings that hide and show the cursor. The
// rest of what the program sends is fixed and the same on every terminal.
#pragma once

#include <cstddef>

namespace con {

// Longest capability string kept; a longer one is treated as absent.
constexpr std::size_t capability_max = 32;

struct terminal_caps {
  // TERM as the environment gave it ("" when unset), for messages.
  char term[64];
  // The entry was found; false means an unknown or missing TERM, taken as xterm.
  bool known;
  // cup: the cursor can be moved anywhere. A terminal without it cannot show the screen.
  bool cursor_addressing;
  // colors: 0 for none.
  int colours;
  // setaf / setab give ANSI SGR 30-37 / 40-47 (or the entry has none); otherwise the
  // entry's own strings for the colours 0..15 (foreground) and 0..7 (background), in
  // ANSI colour order.
  bool ansi_colours;
  char foreground[16][capability_max];
  char background[8][capability_max];
  // The alternate character set: smacs/rmacs switch to it and back, enacs (may be empty)
  // enables it once, and line_char maps a VT100 line character ('q', 'x', 'l', ...) to
  // the byte the terminal takes for it (0: the entry has no such glyph).
  bool alternate_charset;
  char smacs[capability_max];
  char rmacs[capability_max];
  char enacs[capability_max];
  char line_char[128];
  // civis hides the cursor and cnorm shows it again, padding left out; both empty when
  // the entry lacks either (vt100): the cursor is then never hidden.
  char civis[capability_max];
  char cnorm[capability_max];
};

// What today's xterm-compatible output assumes: cursor addressing, 16 colours through
// ANSI SGR (bright as 90-97), no alternate character set, and the cursor hidden and
// shown with ESC [ ? 25 l and h.
terminal_caps xterm_caps(const char* term);

// The entry of term (nullptr or "" for an unset TERM) as the terminal on fd sees it.
// Never prints anything; an entry that terminfo does not know gives xterm_caps().
// Entries of xterm, screen and tmux that say 8 colours keep 16: those terminals take
// the bright colours 90-97.
terminal_caps read_terminal_caps(const char* term, int fd);

}  // namespace con

// The user's terminal: where the screen is drawn, whether standard output and the keys
// belong to it, its mode while the program runs, and giving it back on every way out.
#pragma once

#include <cstddef>

#include "platform/console/screen.h"
#include "platform/console/terminfo.h"

namespace con {

// The terminal's description (TERM through terminfo), read once on the first call.
const terminal_caps& terminal_description();

// Decides, once: line mode when it was asked for (lines.h) or on a terminal without
// cursor addressing, drawing nothing; otherwise the screen goes to standard output's
// terminal when standard output is one, else to /dev/tty when it opens, else nowhere. Either way it is written through a descriptor of its own that
// never blocks (the shell's standard output is left as it is). The colours follow the terminal and BRAVEL_PALETTE, NO_COLOR and
// COLORTERM; the glyphs follow the locale's codeset. A terminal on standard input is switched to
// raw mode (no line editing, no echo; Ctrl-C still interrupts) until the program ends,
// when the last frame of s is sent and the terminal given back. Every ending signal
// gives the terminal back too (signals.h), with its line on standard error unless that
// is the screen's terminal.
void terminal_start(screen& s);
// No terminal at all: nothing is drawn, standard output is not the console and keys
// are read from standard input as bytes (for tests).
void terminal_start_headless();

// Standard output is the terminal the screen is drawn on, so printf goes into the model.
bool stdout_is_screen();
// Standard input is a terminal in raw mode: keys are decoded and lines echoed.
bool keys_from_terminal();
// The screen is drawn on a terminal (false: headless, nothing is shown anywhere).
bool screen_is_drawn();
// Standard error is the terminal the screen is drawn on.
bool stderr_on_screen();

// The model changed: a frame goes out now unless one went out in the last ~16 ms, in
// which case it is remembered and sent by the next call or the next flush. Never waits
// for the terminal: a frame it does not take at once is finished by later calls, and
// while one is under way no other starts (the changes wait in the model, and the next
// frame carries them all). In the background nothing is drawn.
void screen_changed(screen& s);
// Sends what has not been sent yet, waiting for the terminal to take it all; called
// before every wait and at the end (an ending signal still ends the program while it
// waits). In the background nothing is drawn; back in the foreground everything is.
void screen_flush(screen& s);

// Writes all n bytes, retrying short writes and interrupted calls. Returns false on
// another error (a closed pipe among them: SIGPIPE is ignored).
bool write_all(int fd, const char* bytes, std::size_t n);

// Restores the terminal's mode, resets its colours and shows its cursor, at the end of
// the program; safe to call more than once. The colours may wait for the terminal; the
// mode comes back whatever signal arrives meanwhile. In the background it does nothing:
// the terminal is the shell's then.
void give_terminal_back();

// For the signal handlers (signals.h): async-signal-safe, and never waiting for the
// terminal. At the end: the mode back, and the colours and cursor when the terminal
// takes the bytes at once (a stalled connection must not keep the program from ending).
void give_terminal_back_at_once();
// Ctrl-Z: the same while the program is stopped, to be taken back by resume_terminal.
void hand_terminal_back_for_stop();
// Continued: raw mode again and a full repaint, when the program is in the terminal's
// foreground.
void resume_terminal();
// Resized: the next frame repaints everything.
void note_resize();
// One attempt at writing n bytes that never waits (O_NONBLOCK is set for it and put
// back at once, as the open file is shared with the shell); what does not go is lost.
void write_once(int fd, const char* bytes, std::size_t n);

}  // namespace con

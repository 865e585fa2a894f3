// The program's signals: the one handler of every signal that ends it (the table of
// platform/dos/ending_signals.h), and Ctrl-Z, fg and bg and resizes of the terminal.
#pragma once

namespace con {

// Every ending signal that was not ignored when the program started (nohup, a shell's
// background job: that choice belongs to whoever started it) goes to the one handler:
// the temporary files are removed, the terminal is given back without waiting for it,
// a line is written on standard error when lines_on_stderr ("bravel: interrupted by
// SIGTERM", dropped rather than waited for), and the program ends with status
// 128 + the signal. A fault (SIGSEGV and the others the table marks) then goes on to
// the handler that was there before (the default: a core dump; in a sanitized build
// the sanitizer's report). A drive may leave the ending to its loop
// (dos::defer_interruptions).
void catch_ending_signals(bool lines_on_stderr);

// Ctrl-Z (SIGTSTP), continuing (SIGCONT) and resizes (SIGWINCH) of the terminal the
// screen is drawn on, unless ignored when the program started.
void catch_terminal_signals();

// In line mode, continuing (SIGCONT) asks a waiting question again (lines_continued),
// unless ignored when the program started.
void catch_continue_in_line_mode();

}  // namespace con

// The line presenter: a run as plain lines on standard error, for scripts, screen
// readers, braille displays and terminals that cannot place the cursor (line mode). The
// program's windows are still made, in the same order, in the screen model, which is
// drawn nowhere: what the user must answer becomes plain lines when the program waits
// (the texts written into the window that asks, one line each, the last one left open
// for the answer), and the copy's count a progress line.
#pragma once

#include <csignal>
#include <cstddef>

namespace con {

// Asked for on the command line (-b once or more: level), before the console starts.
void lines_request(int level);
int lines_requested();

// Line mode from here on. level 2 (--batch twice), like a terminal that cannot place its
// cursor (cannot_place_cursor), gets a new progress line every 10 % instead of one line
// rewritten in place. Asks on standard error when standard input is a terminal; shows
// progress when standard error is one.
void lines_start(int level, bool cannot_place_cursor);

// Window output written into the current window: the program's own texts as it gave
// them, and a name with its own letters (not the screen's code page), its control bytes
// escaped as on standard error's other lines, so that a line end in it ends no line; and
// a new window or a cleared one: what a question shows is what was written since.
void lines_window_text(const char* text, std::size_t n);
void lines_window_name(const char* name, std::size_t n);
void lines_window_changed();

// Before the program reads an answer: true when the question is asked here, its texts
// written on standard error (standard input is a terminal in line mode), the last line
// left open for the answer.
bool lines_ask();
// The answer to a question asked here has been read. Its line end (line_ended) ended the
// question's line on the terminal, which echoes it; without one (Ctrl-D, the end of
// input) the line is ended here, so that what follows starts a line of its own.
void lines_answered(bool line_ended);

// Called from the handler of SIGCONT (async-signal-safe). The time the program stood
// stopped is left out of the copy's rate, time left and time taken. Continued in the
// foreground while a question waits on standard error's terminal (fg after Ctrl-Z, which
// also threw away what was typed of the answer, and the shell's lines below it), the
// question is written again, as the screen would be repainted.
void lines_continued();

// The copy has done bytes of total (total < 0: unknown).
void lines_progress(long long done, long long total);

// A line for a reader of plain lines (ending in '\n'), written on standard error after
// the progress line, which it ends.
void lines_say(const char* text, std::size_t n);
// Ends the progress line with a new line, if one is open, before anything else goes to
// standard error.
void lines_end_progress();
// A line stands on standard error without its new line (the progress line, or a
// question waiting for its answer): what an ending signal's handler writes there goes on
// a line of its own.
extern volatile std::sig_atomic_t stderr_line_open;

// The progress line itself: "1,234,567 of 9,876,543 bytes  12%  3.4 MB/s  0:00:02 left",
// or with "in 0:00:03" when done reaches total; seconds since the copy began. On a
// terminal of columns columns (0: not known) it ends before the last column, at the end
// of the last whole figure that fits ("1,234,567 of 9,876,543 bytes  12%"). Returns its
// length in out, which is cut at size - 1 bytes and always terminated.
std::size_t progress_text(char* out, std::size_t size, long long done, long long total, double seconds,
                          std::size_t columns = 0);

}  // namespace con

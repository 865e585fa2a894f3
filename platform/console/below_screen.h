// Lines for the person at the terminal the screen is drawn on, which would garble the
// screen while it is shown: kept until the program has given the terminal back at its
// end, then written below the screen, where they stay visible in the shell.
#pragma once

#include <cstddef>

namespace con {

// The most that is kept; what comes after it is dropped, never written past it.
constexpr std::size_t below_screen_max = 8192;

// Appends n bytes (lines, each ending in '\n') to the text for below the screen.
void keep_below_screen(const char* text, std::size_t n);

// A line of the console's own for standard error: written there now, or kept for below
// the screen when standard error is the screen's terminal (stderr_is_screen).
void console_line(const char* text, std::size_t n, bool stderr_is_screen);

// Writes what was kept, if anything: on screen_fd the cursor to the first column of the
// screen's last row (row rows of the terminal) and a new line, then the kept text on
// text_fd, ending in a new line even when the buffer cut it short. Called once the
// terminal has its own mode and colours back. With screen_fd -1 (a job in the
// background, whose screen the terminal no longer shows) only the text is written.
void write_below_screen(int screen_fd, int rows, int text_fd);

}  // namespace con

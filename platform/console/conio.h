// The text console the program and the window library draw on: an 80 x 25 colour
// text screen with a text window, a current attribute and one shared cursor, plus
// the keyboard, standard input and standard output.
//
// The screen lives in memory (cells of 16 bits: code page 437 character in the low
// byte, attribute in the high byte) and is shown on the user's terminal when there is
// one. Coordinates are 1-based: x the column (1..80), y the row (1..25).
#pragma once

#include <cstddef>
#include <cstdint>

namespace con {

using cell = std::uint16_t;

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;

// First of all, before the program opens anything: each of descriptors 0, 1 and 2 that
// is closed is opened on /dev/null, so that no file of the program ever takes its
// number (a copy's destination as standard error would receive every report). A
// standard input that was closed stays a failed input: gets and getch report it as a
// failed read, never as an empty line.
void claim_standard_descriptors();

// Attribute of later window output.
void textattr(int attr);
// Blanks the text window in the current attribute; cursor to its (1,1).
void clrscr();
// Makes the absolute rectangle the text window, cursor at its (1,1), when
// 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25; otherwise changes nothing.
void window(int left, int top, int right, int bottom);
// Cursor to (x, y) of the text window; ignored outside it.
void gotoxy(int x, int y);
// Cursor position relative to the text window.
int wherex();
int wherey();

// Window output in the current attribute: "\r" to the left column, "\n" one row down,
// wrap at the right column, scroll the text window past its bottom row.
// Conversions used by the program: %s and %ld. Returns the characters written.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* s);
// Window output of a name (or a text holding one) as the screen shows names: one cell
// for each character, letters in code page 437 where it has them (shown_names.h), and
// every control byte as its code page 437 glyph (a CR as the note, a LF as the circle
// in a square), never as a move of the cursor. Returns the cells written.
int cputs_shown(const char* name);

// Copies the absolute inclusive rectangle from the screen into buf, or back, row by row.
// Returns 1, or 0 (nothing copied) when the rectangle is not within the screen.
int gettext(int left, int top, int right, int bottom, cell* buf);
int puttext(int left, int top, int right, int bottom, const cell* buf);

// One key, no echo; 0 for keys without a character. End of redirected input gives 0.
// A failed read, or a terminal that has gone (it hung up), also gives 0 and sets *failed
// (when given), which is cleared otherwise: there was no answer at all.
int getch(bool* failed = nullptr);

// One line of standard input, without its line end, NUL-terminated, into buf, which
// has room for size - 1 characters. On a terminal it is edited with echo on the screen
// and takes no more than size - 1 characters; Ctrl-D on an empty line ends the input.
// A longer redirected line is read up to the byte past them: buf holds its first
// size - 1 characters and *too_long (when given) is set; it is cleared for every other
// line. Returns buf, or nullptr with buf unchanged when input ends before any character.
// A failed read, or a terminal that has gone, gives nullptr and sets *failed (when
// given), which is cleared otherwise. A redirected line holding a NUL byte sets *nul
// (when given), which is cleared otherwise: buf would end there.
char* gets(char* buf, std::size_t size, bool* too_long = nullptr, bool* failed = nullptr, bool* nul = nullptr);

// Waits about ms milliseconds (the screen is brought up to date first). When the screen
// is drawn nowhere (no terminal at all), there is nothing to wait for and it returns at
// once.
void delay(unsigned ms);

// Standard output. On the console it writes at the cursor, changes only characters,
// expands tabs from its own column count and ignores the text window; redirected, the
// text goes to the file or pipe. Returns the characters written.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends what changed on the screen to the terminal now. The console does this itself
// before every wait and at exit; callers need it only before ending in an unusual way.
void flush();

// Text for standard error (lines, each ending in '\n'). When standard error is the
// terminal the screen is drawn on, writing there would garble the screen: the text is
// then kept and written below the screen once the program has given the terminal back
// at its end, so that it stays in view in the shell (below_screen), or dropped. In line
// mode an open progress line is ended first.
void error_text(const char* text, std::size_t n, bool below_screen);

// Line mode, before any other call: nothing is drawn and nothing pauses; the windows the
// program waits in are asked as plain lines on standard error when standard input is a
// terminal, which keeps its own line editing. level 2: a new progress line every 10 %
// instead of one rewritten in place. A terminal that cannot place its cursor gets line
// mode without asking.
void use_line_mode(int level);
// The copy has done bytes of total: the screen shows its count in the transfer window;
// line mode shows a progress line on standard error when that is a terminal.
void progress(long long done, long long total);
// A line (ending in '\n') for a reader of plain lines, on standard error in line mode;
// the screen, whose windows say the same, drops it.
void plain_line(const char* text, std::size_t n);

// For unit tests, before any other call: no terminal at all (the screen is drawn
// nowhere, keys and lines come from standard input, standard output is not the console).
void use_no_terminal();

}  // namespace con

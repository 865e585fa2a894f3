// Keys and lines from standard input: decoding a terminal's key sequences, the line
// editor with its echo on the screen, and plain byte-by-byte reading when standard
// input is a file or a pipe.
#pragma once

#include <cstddef>

#include "platform/console/screen.h"

namespace con {

// Called before every blocking read and again when a signal interrupts the wait, so the
// screen is up to date (and repainted after a resize) while the program waits.
using wait_hook = void (*)();

// What the readers give besides a byte or a key.
constexpr int end_of_input = -1;  // a file or pipe has no more bytes
constexpr int input_failed = -2;  // a read failed, or the terminal has gone (hung up)

// One byte from fd, end_of_input when a read delivers nothing, or input_failed when a
// read fails with an error that is not an interruption (EIO, EISDIR).
// Never reads more than the one byte: what follows belongs to the next reader.
int read_byte(int fd, wait_hook before_wait);

// One key from a terminal in raw mode: its character, or 0 for a key without one (an
// escape sequence such as an arrow or function key, whose remaining bytes are read and
// dropped; a character outside code page 437). A lone Escape gives 27: an ESC that no
// byte follows within 30 ms. Once ESC [ or ESC O has come, the sequence is read to its
// final byte (0x40 to 0x7E), waiting up to 1 s for each of its bytes, so a sequence
// split by a slow link is still one key. A character typed
// as UTF-8 gives its code page 437 code; a sequence broken off by a byte that does not
// continue it is a key without a character, and that byte begins the next key (held
// back for the next read_key or edit_line on fd; read_byte does not see it). A
// terminal in raw mode never ends its input:
// a read that delivers nothing means it has hung up, so that is input_failed, as a
// failed read is.
int read_key(int fd, wait_hook before_wait);

// A line typed on a terminal, echoed into s as standard output is: printable characters
// are stored and echoed, Backspace (0x7F or 0x08) takes back the last one, CR or LF ends
// the line with the cursor at column 1 of the next row; other keys are ignored, and so
// is a character whose bytes would go beyond size - 1. With utf8_keys (a UTF-8 locale)
// printable characters past ASCII are taken too: their UTF-8 bytes are stored, the echo
// shows them in one cell as names are shown (shown_names.h), and Backspace takes back
// all of a character's bytes. Bytes that are not UTF-8 (a Latin-1 letter typed all the
// same) are stored as typed, each echoed as its own code page 437 cell, as a pipe's
// bytes are kept. Without utf8_keys every byte above 0x7F is a key of its own and is
// ignored, as the terminal's bytes for such characters are not UTF-8.
// Ctrl-D on an empty line ends the input as a pipe's end does; elsewhere in the line it
// is ignored. Returns buf, or nullptr with buf unchanged when input ends before any
// character was typed. When the terminal goes away or a read fails (read_key), the
// result is nullptr and *failed (when given) is set; it is cleared otherwise.
char* edit_line(int fd, screen& s, char* buf, std::size_t size, wait_hook before_wait,
                bool utf8_keys = false, bool* failed = nullptr);

// A line read from a file or pipe: LF or CR LF ends it and is not stored. A line longer
// than size - 1 is read no further than the byte past them (input without a line end,
// such as /dev/zero, would never end): buf keeps its start and *too_long is set. A NUL
// byte in the line sets *nul (when given): buf would end there, and a shorter name is
// no name that was given. Returns buf, or nullptr with buf unchanged when input ends
// before any byte. A failed read is no end: the result is nullptr and *failed (when
// given) is set. Each flag is cleared otherwise.
// line_ended, when given: the line's end was read (false when the input ended first or
// the line was too long).
char* read_line(int fd, char* buf, std::size_t size, bool* too_long, wait_hook before_wait,
                bool* failed = nullptr, bool* nul = nullptr, bool* line_ended = nullptr);

// An answer typed on a terminal that edits its own lines (canonical mode): the first byte
// of the line, '\n' for an empty one, or end_of_input / input_failed as read_byte gives
// them. The rest of the line is read and dropped: left there, the shell would take it
// for a command once the program has ended. *line_ended: the line's end was read.
int read_answer(int fd, wait_hook before_wait, bool* line_ended);
// Reads and drops what is left of the current line, up to its line end or the end of
// the input; true when it read the line end.
bool drop_rest_of_line(int fd);

}  // namespace con

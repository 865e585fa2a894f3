// How a name is shown in the screen's code page 437 cells. A name keeps the bytes it has
// on the host; only its picture changes: each valid UTF-8 sequence is one cell, the code
// page 437 character of the same letter where there is one and the stand-in where there
// is none, and every other byte is one cell of its own code, as a DOS name's byte was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace con {

// The cell of a letter that code page 437 lacks: the small square. No valid UTF-8 text
// holds the byte 0xFE, so only a name that is not UTF-8 can show it for itself.
constexpr std::uint8_t stand_in_cell = 0xFE;

// The cell that shows the non-ASCII code point u. Characters that code page 437 keeps
// among its control codes (such as U+266A, the quaver) take the stand-in as well, since
// the echo of a typed line takes some of those codes as moves of the cursor.
std::uint8_t shown_cell(char32_t u);

// Cells the name takes on the screen.
int shown_width(const char* name);

// The name's cells into out, one code page 437 character each, at most size - 1 of them
// and cut between characters; ends it and returns the number of cells.
std::size_t shown_text(const char* name, char* out, std::size_t size);

}  // namespace con

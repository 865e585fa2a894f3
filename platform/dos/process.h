// Ending the process.
#pragma once

namespace dos {

// Flushes and closes streams and files and ends with this status; the screen is
// left as it is (the terminal's mode is given back).
[[noreturn]] void exit(int status);

}  // namespace dos

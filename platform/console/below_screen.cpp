// The text written below the screen once the terminal is given back.
#include "platform/console/below_screen.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/console/terminal.h"

namespace con {

namespace {

char kept[below_screen_max];
std::size_t kept_length = 0;

}  // namespace

void keep_below_screen(const char* text, std::size_t n) {
  const std::size_t room = sizeof kept - kept_length;
  if (n > room) n = room;
  std::memcpy(kept + kept_length, text, n);
  kept_length += n;
}

void console_line(const char* text, std::size_t n, bool stderr_is_screen) {
  if (stderr_is_screen) {
    keep_below_screen(text, n);
  } else {
    write_all(STDERR_FILENO, text, n);
  }
}

void write_below_screen(int screen_fd, int rows, int text_fd) {
  if (kept_length == 0) return;
  // The same cursor move the frames make; from the last row the new line scrolls the
  // screen up by one, so nothing of it is written over.
  char move[32];
  const int n = std::snprintf(move, sizeof move, "\x1b[%d;1H\r\n", rows > 0 ? rows : 1);
  if (n > 0 && screen_fd >= 0) write_all(screen_fd, move, static_cast<std::size_t>(n));
  write_all(text_fd, kept, kept_length);
  if (kept[kept_length - 1] != '\n') write_all(text_fd, "\n", 1);
  kept_length = 0;
}

}  // namespace con

// The console calls on the one screen of the program, drawn on the terminal when there
// is one.
#include "platform/console/conio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/console/below_screen.h"
#include "platform/console/keyboard.h"
#include "platform/console/lines.h"
#include "platform/console/locale.h"
#include "platform/console/screen.h"
#include "platform/console/shown_names.h"
#include "platform/console/terminal.h"

namespace con {

namespace {

// Longer formatted texts are cut here; the program's longest line is far shorter.
constexpr std::size_t format_buffer_size = 1024;

screen the_screen;
bool started = false;
// Standard input was closed when the program started: it has no line and no key to
// give, which is a failed input, not an empty line.
bool input_closed = false;

screen& scr() {
  if (!started) {
    started = true;
    reset(the_screen);
    terminal_start(the_screen);
  }
  return the_screen;
}

void show_before_wait() { screen_flush(the_screen); }

std::size_t format(char (&buf)[format_buffer_size], const char* fmt, va_list ap) {
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1;
}

// Window output of n characters in the current attribute.
int write_in_window(const char* text, std::size_t n) {
  screen& s = scr();
  window_write(s, text, n);
  screen_changed(s);
  lines_window_text(text, n);
  return static_cast<int>(n);
}

}  // namespace

void use_no_terminal() {
  if (started) return;
  started = true;
  reset(the_screen);
  terminal_start_headless();
}

void textattr(int attr) { scr().attr = attr & 0xFF; }

void clrscr() {
  screen& s = scr();
  clear_window(s);
  screen_changed(s);
  lines_window_changed();
}

void window(int left, int top, int right, int bottom) {
  screen& s = scr();
  if (!set_window(s, left, top, right, bottom)) return;
  screen_changed(s);
  lines_window_changed();
}

void gotoxy(int x, int y) {
  screen& s = scr();
  if (move_cursor(s, x, y)) screen_changed(s);
}

int wherex() { return cursor_x(scr()); }
int wherey() { return cursor_y(scr()); }

int cprintf(const char* fmt, ...) {
  // Without a conversion the format is the text itself: the transfer's progress row
  // writes its label this way after every block, and formatting it costs more than
  // drawing it.
  if (std::strchr(fmt, '%') == nullptr) return cputs(fmt);
  char buf[format_buffer_size];
  va_list ap;
  va_start(ap, fmt);
  const std::size_t n = format(buf, fmt, ap);
  va_end(ap);
  return write_in_window(buf, n);
}

int cputs(const char* text) { return write_in_window(text, std::strlen(text)); }

int cputs_shown(const char* name) {
  char cells[format_buffer_size];
  const std::size_t n = shown_text(name, cells, sizeof cells);
  screen& s = scr();
  window_write_cells(s, cells, n);
  screen_changed(s);
  lines_window_name(name, std::strlen(name));
  return static_cast<int>(n);
}

int gettext(int left, int top, int right, int bottom, cell* buf) {
  return get_rect(scr(), left, top, right, bottom, buf) ? 1 : 0;
}

int puttext(int left, int top, int right, int bottom, const cell* buf) {
  screen& s = scr();
  if (!put_rect(s, left, top, right, bottom, buf)) return 0;
  screen_changed(s);
  return 1;
}

void claim_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, since those below it are open by now.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null != fd && null >= 0) close(null);
    if (fd == STDIN_FILENO) input_closed = true;
  }
}

int getch(bool* failed) {
  scr();
  if (input_closed) {
    if (failed != nullptr) *failed = true;
    return 0;
  }
  int key;
  if (lines_ask()) {
    // Asked in line mode: the terminal edits the answer as a line, whose first key counts.
    bool ended = false;
    key = read_answer(STDIN_FILENO, show_before_wait, &ended);
    lines_answered(ended);
  } else {
    key = keys_from_terminal() ? read_key(STDIN_FILENO, show_before_wait) : read_byte(STDIN_FILENO, show_before_wait);
  }
  if (failed != nullptr) *failed = key == input_failed;
  return key < 0 ? 0 : key;
}

char* gets(char* buf, std::size_t size, bool* too_long, bool* failed, bool* nul) {
  screen& s = scr();
  if (input_closed) {
    if (too_long != nullptr) *too_long = false;
    if (nul != nullptr) *nul = false;
    if (failed != nullptr) *failed = true;
    return nullptr;
  }
  if (lines_ask()) {
    bool longer = false, ended = false;
    char* line = read_line(STDIN_FILENO, buf, size, &longer, show_before_wait, failed, nul, &ended);
    // What the terminal holds of a longer line would reach the shell after the program.
    if (longer) ended = drop_rest_of_line(STDIN_FILENO);
    lines_answered(ended);
    if (too_long != nullptr) *too_long = longer;
    return line;
  }
  if (!keys_from_terminal()) return read_line(STDIN_FILENO, buf, size, too_long, show_before_wait, failed, nul);
  if (too_long != nullptr) *too_long = false;
  if (nul != nullptr) *nul = false;  // the editor takes no control key, NUL included
  char* line = edit_line(STDIN_FILENO, s, buf, size, show_before_wait, locale_is_utf8(), failed);
  screen_changed(s);
  return line;
}

void delay(unsigned ms) {
  screen_flush(scr());
  if (!screen_is_drawn()) return;
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) screen_flush(the_screen);
}

int printf(const char* fmt, ...) {
  char buf[format_buffer_size];
  va_list ap;
  va_start(ap, fmt);
  const std::size_t n = format(buf, fmt, ap);
  va_end(ap);
  screen& s = scr();
  if (stdout_is_screen()) {
    stdout_write(s, buf, n);
    screen_changed(s);
  } else {
    write_all(STDOUT_FILENO, buf, n);
  }
  return static_cast<int>(n);
}

void flush() { screen_flush(scr()); }

void error_text(const char* text, std::size_t n, bool below_screen) {
  scr();
  const bool on_screen = stderr_on_screen();
  if (on_screen && !below_screen) return;
  lines_end_progress();
  console_line(text, n, on_screen);
}

void use_line_mode(int level) { lines_request(level); }
void progress(long long done, long long total) {
  scr();
  lines_progress(done, total);
}
void plain_line(const char* text, std::size_t n) {
  scr();
  lines_say(text, n);
}

}  // namespace con

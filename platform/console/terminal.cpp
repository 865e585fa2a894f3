// The terminal the screen is drawn on: choosing it, raw mode, frames at a bounded rate
// that never hold the program up, and giving the terminal back at exit and on the
// signals that end the program.
#include "platform/console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/below_screen.h"
#include "platform/console/escaped.h"
#include "platform/console/frame.h"
#include "platform/console/lines.h"
#include "platform/console/locale.h"
#include "platform/console/signals.h"
#include "platform/console/terminfo.h"
#include "platform/dos/ending_signals.h"

namespace con {

namespace {

// About 60 frames a second: fast enough to look live, rare enough that a stream of
// updates costs the program nothing.
constexpr long frame_interval_ns = 16'000'000;

// Written by a signal handler as it is: prepared in advance, no formatting there. The
// normal character set comes back too, in case a frame was cut off inside a line, and
// the cursor is shown with the entry's own string.
char reset_colours_show_cursor[8 + 2 * capability_max] = "\x1b[0m\x1b[?25h";
std::size_t reset_length = sizeof "\x1b[0m\x1b[?25h" - 1;

int screen_fd = -1;
bool stdout_screen = false;
bool raw_keys = false;
screen* model = nullptr;

termios original_mode{};
termios raw_mode{};
volatile std::sig_atomic_t mode_to_restore = 0;  // raw mode is on
volatile std::sig_atomic_t given_back = 0;
volatile std::sig_atomic_t repaint_needed = 0;  // resized or continued after a stop

terminal_view view;
frame_style style;
// The frame under way: its bytes up to frame_sent have gone to the terminal. A frame
// once started is sent whole before any other, so the terminal never sees half of one
// followed by another.
byte_buffer frame;
std::size_t frame_sent = 0;
timespec last_frame{};

void read_size(int& rows, int& cols) {
  winsize ws{};
  if (ioctl(screen_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = screen_rows;
    cols = screen_cols;
  }
}

// Whether the program's process group has the terminal: a job in the background (after
// Ctrl-Z and bg) draws nothing and leaves the mode alone, or the terminal would stop it
// (SIGTTOU) or garble the shell's screen. A terminal without job control always counts.
bool in_foreground() {
  const int fd = mode_to_restore != 0 ? STDIN_FILENO : screen_fd;
  if (fd < 0) return false;
  const pid_t owner = tcgetpgrp(fd);
  return owner < 0 || owner == getpgrp();
}

bool drawing() { return screen_fd >= 0 && given_back == 0 && in_foreground(); }

bool frame_under_way() { return frame_sent < frame.length; }

// Sends what the terminal takes now of the frame under way; true once it is all sent.
// A terminal that has gone (hung up) takes nothing more: the frame counts as sent.
bool send_more() {
  while (frame_under_way()) {
    const ssize_t w = write(screen_fd, frame.data + frame_sent, frame.length - frame_sent);
    if (w > 0) {
      frame_sent += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      return false;
    } else if (w == 0 || errno != EINTR) {
      frame_sent = frame.length;
    }
  }
  return true;
}

// Waits until the frame under way is sent, unless the program goes to the background
// meanwhile (Ctrl-Z, then bg): it then stays under way until a repaint replaces it.
void finish_frame() {
  while (!send_more()) {
    if (!in_foreground()) return;
    pollfd p{screen_fd, POLLOUT, 0};
    poll(&p, 1, -1);
  }
}

// Encodes the next frame: what changed in s since the last one, or all of it after a
// resize or a return to the foreground (what is left of the frame under way then goes
// unsent: the repaint clears the screen and draws every cell).
void start_frame(screen& s, const timespec& now) {
  if (repaint_needed != 0) {
    repaint_needed = 0;
    int rows, cols;
    read_size(rows, cols);
    forget(view, rows, cols);
    frame_sent = frame.length;
  }
  if (frame_under_way()) return;
  frame.clear();
  frame_sent = 0;
  encode_frame(view, s, frame);
  s.dirty = false;
  last_frame = now;
}

// The screen as it is now, sent whole: before a wait and at the end.
void send_whole_screen(screen& s) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  finish_frame();
  if (!in_foreground()) return;
  start_frame(s, now);
  finish_frame();
}

// Restores the mode and resets the colours, waiting for the terminal or not.
void undo_mode_and_colours(bool wait_for_terminal) {
  if (screen_fd >= 0) {
    if (wait_for_terminal) {
      write_all(screen_fd, reset_colours_show_cursor, reset_length);
    } else {
      write_once(screen_fd, reset_colours_show_cursor, reset_length);
    }
  }
  if (mode_to_restore != 0) tcsetattr(STDIN_FILENO, TCSANOW, &original_mode);
}

// A BRAVEL_PALETTE that names no palette is said once; the default colours are used.
void warn_of_palette(const char* palette) {
  if (known_palette_name(palette)) return;
  line_text<256> line;
  line.put("bravel: BRAVEL_PALETTE=");
  put_escaped(line, palette, std::strlen(palette));
  line.put(" is not a palette (cga, ansi, mono or contrast): the default colours are used\n");
  console_line(line.data, line.length, stderr_on_screen());
}

// The colours and glyphs for this terminal and the user's settings, and the reset that
// goes with them.
void choose_style(const terminal_caps& caps) {
  warn_of_palette(std::getenv("BRAVEL_PALETTE"));
  const bool utf8 = locale_is_utf8();
  const glyph_set glyphs = utf8 ? glyph_set::utf8 : caps.alternate_charset ? glyph_set::alternate : glyph_set::ascii;
  make_style(style, choose_palette(caps, std::getenv("BRAVEL_PALETTE"), std::getenv("NO_COLOR"), std::getenv("COLORTERM")),
             glyphs, caps);
  view.style = &style;
  reset_length = static_cast<std::size_t>(std::snprintf(reset_colours_show_cursor, sizeof reset_colours_show_cursor,
                                                         "\x1b[0m%s%s", style.rmacs, style.cnorm));
}

void at_exit() {
  if (drawing() && model != nullptr) send_whole_screen(*model);
  const bool was_drawn = drawing();
  give_terminal_back();
  // A job in the background still says why it failed, as plain lines where the shell is.
  if (screen_fd >= 0) {
    write_below_screen(was_drawn ? screen_fd : -1, std::min(view.term_rows, screen_rows), STDERR_FILENO);
  }
}

// The screen's own descriptor of the terminal, which never blocks: standard output's
// terminal opened anew when standard output is one, else the controlling terminal.
// The standard output the shell shares is never made non-blocking: a SIGKILL would
// leave it so for the shell.
int open_screen(bool on_stdout) {
  constexpr int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (on_stdout) {
    const int fd = open("/proc/self/fd/1", flags);
    if (fd >= 0) return fd;
  }
  return open("/dev/tty", flags);
}

// Standard input, output or error is a terminal, or the controlling terminal opens.
bool on_a_terminal() {
  if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO)) return true;
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void enter_raw_mode() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &original_mode) != 0) return;
  raw_mode = original_mode;
  // No line editing and no echo: keys arrive one by one and the program echoes what it
  // takes into the screen. ISIG stays on, so Ctrl-C still interrupts.
  // IEXTEN off: Ctrl-V and Ctrl-O reach the program instead of the line discipline.
  raw_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  // ICRNL off: Enter arrives as CR, as a PC keyboard gives it. IXON off: Ctrl-S and
  // Ctrl-Q are keys, not a frozen screen.
  raw_mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
  raw_mode.c_cc[VMIN] = 1;
  raw_mode.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead before the first prompt are kept.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode) != 0) return;
  mode_to_restore = 1;
  raw_keys = true;
}

}  // namespace

void terminal_start(screen& s) {
  model = &s;
  // A reader that goes away (a closed pipe on standard output) must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const terminal_caps& caps = terminal_description();
  // A terminal that cannot place its cursor could show nobody a screen: the run goes on
  // in plain lines, as one asked for on the command line does.
  if (lines_requested() > 0 || (!caps.cursor_addressing && on_a_terminal())) {
    lines_start(lines_requested(), !caps.cursor_addressing);
    catch_continue_in_line_mode();
    // The texts of standard output stay in the model, drawn nowhere, where they would
    // break into the lines.
    stdout_screen = isatty(STDOUT_FILENO);
  } else if (caps.cursor_addressing) {
    stdout_screen = isatty(STDOUT_FILENO);
    screen_fd = open_screen(stdout_screen);
    if (screen_fd < 0) stdout_screen = false;
    enter_raw_mode();
  }
  if (screen_fd >= 0) {
    choose_style(caps);
    int rows, cols;
    read_size(rows, cols);
    forget(view, rows, cols);
    catch_terminal_signals();
  }
  catch_ending_signals(fcntl(STDERR_FILENO, F_GETFD) != -1 && !stderr_on_screen());
  std::atexit(at_exit);
}

const terminal_caps& terminal_description() {
  static const terminal_caps caps = read_terminal_caps(std::getenv("TERM"), STDOUT_FILENO);
  return caps;
}

void terminal_start_headless() {
  screen_fd = -1;
  stdout_screen = false;
  raw_keys = false;
}

bool stdout_is_screen() { return stdout_screen; }
bool keys_from_terminal() { return raw_keys; }
bool screen_is_drawn() { return screen_fd >= 0; }

bool stderr_on_screen() {
  if (screen_fd < 0 || !isatty(STDERR_FILENO)) return false;
  // Drawn on /dev/tty, the controlling terminal: tcgetsid() succeeds only on that one.
  if (!stdout_screen) return tcgetsid(STDERR_FILENO) >= 0;
  struct stat err {}, shown {};
  return fstat(STDERR_FILENO, &err) == 0 && fstat(screen_fd, &shown) == 0 && err.st_rdev == shown.st_rdev;
}

void screen_changed(screen& s) {
  if (screen_fd < 0 || given_back != 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long elapsed = (now.tv_sec - last_frame.tv_sec) * 1'000'000'000L +
                       (now.tv_nsec - last_frame.tv_nsec);
  const bool due = elapsed >= frame_interval_ns || repaint_needed != 0;
  // Otherwise the change waits in the model (dirty) for the next call or wait; and so it
  // does while the terminal is behind: the next frame carries all that changed.
  if ((!due && !frame_under_way()) || !in_foreground()) return;
  if (!send_more() || !due) return;
  start_frame(s, now);
  send_more();
}

void screen_flush(screen& s) {
  if (drawing()) send_whole_screen(s);
}

bool write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, bytes, n);
    if (w > 0) {
      bytes += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (w < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

void give_terminal_back() {
  // In the background the terminal is the shell's: its mode and screen are left alone.
  if (!in_foreground()) return;
  // The colours may wait for the terminal, and an ending signal may cut in meanwhile:
  // it then gives the terminal back itself. They go after the frame under way.
  if (given_back == 0 && screen_fd >= 0) {
    finish_frame();
    write_all(screen_fd, reset_colours_show_cursor, reset_length);
  }
  // The mode comes back with the ending signals held, so none can come between the
  // restore and the note that it is made, and skip it; Ctrl-Z and a continue too, which
  // would otherwise put raw mode back just before the note.
  sigset_t held, before;
  sigemptyset(&held);
  dos::add_interruptions(held);
  sigaddset(&held, SIGTSTP);
  sigaddset(&held, SIGCONT);
  sigprocmask(SIG_BLOCK, &held, &before);
  const int saved_errno = errno;
  if (given_back == 0) {
    if (mode_to_restore != 0) tcsetattr(STDIN_FILENO, TCSANOW, &original_mode);
    mode_to_restore = 0;
    given_back = 1;
  }
  errno = saved_errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void give_terminal_back_at_once() {
  if (given_back != 0) return;
  if (in_foreground()) undo_mode_and_colours(false);
  mode_to_restore = 0;
  given_back = 1;
}

void hand_terminal_back_for_stop() {
  if (in_foreground()) undo_mode_and_colours(false);
}

// Continued, after Ctrl-Z or a stop from outside (kill -STOP, then fg or kill -CONT): the
// shell may have put its own mode on the terminal and written over the screen. Back in
// the terminal's foreground the program takes raw mode again and the next frame repaints
// everything; continued in the background it leaves the terminal alone (changing the
// mode from there would only stop it again), and a later SIGCONT tries once more.
void resume_terminal() {
  if (given_back != 0 || screen_fd < 0 || !in_foreground()) return;
  if (mode_to_restore != 0) tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode);
  repaint_needed = 1;
}

void note_resize() { repaint_needed = 1; }

void write_once(int fd, const char* bytes, std::size_t n) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t w;
  do {
    w = write(fd, bytes, n);
  } while (w < 0 && errno == EINTR);
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags);
}

}  // namespace con

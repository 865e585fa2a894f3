// The terminal the screen is drawn on: choosing it, raw mode, frames at a bounded rate,
// and giving it back at exit and on the signals that end the program.
#include "platform/console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/frame.h"
#include "platform/console/locale.h"
#include "platform/console/terminfo.h"
#include "platform/dos/undo.h"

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
byte_buffer frame;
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

bool drawing() { return screen_fd >= 0 && given_back == 0; }

void send_frame(screen& s, const timespec& now) {
  if (repaint_needed != 0) {
    repaint_needed = 0;
    int rows, cols;
    read_size(rows, cols);
    forget(view, rows, cols);
  }
  frame.clear();
  encode_frame(view, s, frame);
  s.dirty = false;
  if (frame.length > 0) write_all(screen_fd, frame.data, frame.length);
  last_frame = now;
}

// One attempt that never waits. O_NONBLOCK belongs to the open terminal, which the shell
// shares, so it is put back at once.
void write_without_waiting(int fd, const char* bytes, std::size_t n) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t w;
  do {
    w = write(fd, bytes, n);
  } while (w < 0 && errno == EINTR);
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags);
}

// The line a script finds on standard error when an ending signal ends the run, written
// by the handler as it is: no formatting there.
struct signal_line {
  int sig;
  const char* text;
  std::size_t length;
};
template <std::size_t N>
constexpr signal_line line_for(int sig, const char (&text)[N]) {
  return {sig, text, N - 1};
}
constexpr signal_line signal_lines[] = {
    line_for(SIGINT, "bravel: interrupted by SIGINT\n"),
    line_for(SIGQUIT, "bravel: interrupted by SIGQUIT\n"),
    line_for(SIGTERM, "bravel: interrupted by SIGTERM\n"),
    line_for(SIGHUP, "bravel: interrupted by SIGHUP\n"),
};
// Standard error is open and not the screen's terminal, as decided at the start.
volatile std::sig_atomic_t signal_lines_wanted = 0;

void undo_mode_and_colours(bool wait_for_terminal = true) {
  if (screen_fd >= 0) {
    if (wait_for_terminal) {
      write_all(screen_fd, reset_colours_show_cursor, reset_length);
    } else {
      write_without_waiting(screen_fd, reset_colours_show_cursor, reset_length);
    }
  }
  if (mode_to_restore != 0) tcsetattr(STDIN_FILENO, TCSANOW, &original_mode);
}

// Ctrl-C (the terminal keeps generating SIGINT in raw mode), kill and hang-up. A terminal
// that has stopped taking output (a stalled connection) must not keep the program from
// ending: the colours are reset only if it takes the bytes at once; the mode comes back
// in any case. The line on standard error does not wait either (a full pipe).
void on_ending_signal(int sig) {
  // A half-made file goes first: the user never agreed to keep it.
  dos::undo_run();
  if (given_back == 0) {
    given_back = 1;
    undo_mode_and_colours(false);
    mode_to_restore = 0;
  }
  if (signal_lines_wanted != 0) {
    for (const signal_line& l : signal_lines)
      if (l.sig == sig) write_without_waiting(STDERR_FILENO, l.text, l.length);
  }
  _exit(128 + sig);
}

void on_resize(int) { repaint_needed = 1; }

// Continued, after Ctrl-Z or a stop from outside (kill -STOP, then fg or kill -CONT): the
// shell may have put its own mode on the terminal and written over the screen. Back in
// the terminal's foreground the program takes raw mode again and the next frame repaints
// everything; continued in the background it leaves the terminal alone (changing the
// mode from there would only stop it again), and a later SIGCONT tries once more.
void resume_terminal() {
  if (given_back != 0) return;
  const int fd = mode_to_restore != 0 ? STDIN_FILENO : screen_fd;
  if (fd < 0 || tcgetpgrp(fd) != getpgrp()) return;
  if (mode_to_restore != 0) tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode);
  repaint_needed = 1;
}

void on_continue(int) {
  const int saved_errno = errno;
  resume_terminal();
  errno = saved_errno;
}

// Ctrl-Z: the shell gets its terminal back, in its own mode and colours, while the
// program is stopped.
void on_stop(int sig) {
  const int saved_errno = errno;
  undo_mode_and_colours();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Continued: on_continue has run.
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  resume_terminal();
  errno = saved_errno;
}

// Installs handler unless the signal was ignored when the program started (nohup, a
// shell's background job): that choice belongs to whoever started it.
void catch_signal(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // The rest of the program need not expect EINTR; the key reader's poll() is woken
  // all the same and repaints after a resize.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// The colours and glyphs for this terminal and the user's settings, and the reset that
// goes with them.
void choose_style(const terminal_caps& caps) {
  const bool utf8 = locale_is_utf8();
  const glyph_set glyphs = utf8 ? glyph_set::utf8 : caps.alternate_charset ? glyph_set::alternate : glyph_set::ascii;
  make_style(style, choose_palette(caps, std::getenv("BRAVEL_PALETTE"), std::getenv("NO_COLOR"), std::getenv("COLORTERM")),
             glyphs, caps);
  view.style = &style;
  reset_length = static_cast<std::size_t>(std::snprintf(reset_colours_show_cursor, sizeof reset_colours_show_cursor,
                                                         "\x1b[0m%s%s", style.rmacs, style.cnorm));
}

void at_exit() {
  if (drawing() && model != nullptr) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    send_frame(*model, now);
  }
  give_terminal_back();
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
  if (caps.cursor_addressing) {
    if (isatty(STDOUT_FILENO)) {
      screen_fd = STDOUT_FILENO;
      stdout_screen = true;
    } else {
      screen_fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    enter_raw_mode();
  }
  if (screen_fd >= 0) {
    choose_style(caps);
    int rows, cols;
    read_size(rows, cols);
    forget(view, rows, cols);
    catch_signal(SIGWINCH, on_resize);
    catch_signal(SIGTSTP, on_stop);
    catch_signal(SIGCONT, on_continue);
  }
  signal_lines_wanted = fcntl(STDERR_FILENO, F_GETFD) != -1 && !stderr_on_screen();
  catch_signal(SIGINT, on_ending_signal);
  catch_signal(SIGTERM, on_ending_signal);
  catch_signal(SIGHUP, on_ending_signal);
  catch_signal(SIGQUIT, on_ending_signal);
  std::atexit(at_exit);
}

const terminal_caps& terminal_description() {
  static const terminal_caps caps = read_terminal_caps(std::getenv("TERM"), STDOUT_FILENO);
  return caps;
}

bool keyboard_on_blind_terminal() { return isatty(STDIN_FILENO) && !terminal_description().cursor_addressing; }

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
  if (!drawing()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long elapsed = (now.tv_sec - last_frame.tv_sec) * 1'000'000'000L +
                       (now.tv_nsec - last_frame.tv_nsec);
  // Otherwise the change waits in the model (dirty) for the next call or wait.
  if (elapsed >= frame_interval_ns) send_frame(s, now);
}

void screen_flush(screen& s) {
  if (!drawing()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  send_frame(s, now);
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
  if (given_back != 0) return;
  given_back = 1;
  const int saved_errno = errno;
  undo_mode_and_colours();
  mode_to_restore = 0;
  errno = saved_errno;
}

}  // namespace con

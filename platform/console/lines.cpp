// The line presenter: questions as plain lines on standard error, the progress line.
#include "platform/console/lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console/escaped.h"
#include "platform/console/terminal.h"

namespace con {

volatile std::sig_atomic_t stderr_line_open = 0;

namespace {

int requested = 0;
bool active = false;
bool asks = false;            // standard input is a terminal
bool shows_progress = false;  // standard error is a terminal
bool in_steps = false;        // a new line every 10 % instead of one rewritten

// What was written into the current window since it was made or cleared.
char window_text[2048];
std::size_t window_length = 0;

// When the program was last continued (SIGCONT), once continued is set.
timespec continued_at{};
volatile std::sig_atomic_t continued = 0;

// A question waiting for its answer, as it was written, for a continue to write again.
char asked[4 * sizeof window_text];
volatile std::sig_atomic_t asked_length = 0;

struct progress_state {
  bool started = false;
  bool finished = false;
  timespec began{};
  timespec shown{};
  timespec last{};          // of the latest count, before a stop that may come
  double stopped = 0;       // seconds the program stood stopped since began
  bool open = false;        // on the terminal without its new line, to be rewritten
  std::size_t length = 0;   // of the line the terminal shows, for the blanks that cover it
  long long step = 0;       // tenths shown, in steps
};
progress_state copy_progress;

// The progress goes to standard error's terminal through a descriptor of its own that
// never blocks, so that a terminal that stops reading (Ctrl-S, a stalled ssh) never holds
// the copy up; the shell's standard error is left as it is. What the terminal has not
// taken yet waits here: a line it has begun is finished before another, a rewrite it
// has not begun gives way to a newer one, and the lines of the steps queue up.
int progress_fd = -1;
line_text<2048> unsent;
std::size_t unsent_from = 0;
std::size_t unsent_length = 0;  // of the rewrite waiting in unsent, once it has begun

// Sends what the terminal takes now; true once nothing is left. The line counts as open
// before its bytes go out, so that an ending signal's line that comes meanwhile starts
// on a line of its own.
bool send_unsent() {
  bool all_sent = true;
  if (unsent_from < unsent.length) stderr_line_open = 1;
  while (unsent_from < unsent.length) {
    const ssize_t w = write(progress_fd, unsent.data + unsent_from, unsent.length - unsent_from);
    if (w > 0) {
      if (unsent_from == 0 && !in_steps) copy_progress.length = unsent_length;
      unsent_from += static_cast<std::size_t>(w);
      copy_progress.open = unsent.data[unsent_from - 1] != '\n';
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      all_sent = false;
      break;
    } else {
      unsent_from = unsent.length;  // a terminal that has gone takes nothing more
    }
  }
  if (all_sent) unsent.length = unsent_from = 0;
  stderr_line_open = copy_progress.open ? 1 : 0;
  return all_sent;
}

double seconds_between(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// 1234567 as "1,234,567".
std::size_t grouped(char* out, std::size_t size, long long n) {
  char digits[32];
  const int len = std::snprintf(digits, sizeof digits, "%lld", n < 0 ? 0 : n);
  std::size_t k = 0;
  for (int i = 0; i < len && k + 1 < size; ++i) {
    if (i > 0 && (len - i) % 3 == 0 && k + 2 < size) out[k++] = ',';
    out[k++] = digits[i];
  }
  out[k] = '\0';
  return k;
}

// Seconds as h:mm:ss.
void clock_text(char* out, std::size_t size, double seconds) {
  const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds + 0.5);
  std::snprintf(out, size, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

// Bytes a second in decimal units, as dd and rsync show them.
void rate_text(char* out, std::size_t size, double bytes_per_second) {
  const char* units[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s"};
  int u = 0;
  while (bytes_per_second >= 1000 && u < 4) {
    bytes_per_second /= 1000;
    ++u;
  }
  std::snprintf(out, size, bytes_per_second < 100 ? "%.1f %s" : "%.0f %s", bytes_per_second, units[u]);
}

// The width of standard error's terminal, or 0 when it does not say.
std::size_t terminal_columns() {
  winsize ws{};
  if (ioctl(progress_fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// Whether the program's process group has standard error's terminal. A job continued in
// the background (Ctrl-Z, then bg) shows no progress, as it draws no screen: its rewrites
// would land on the shell's prompt and on what the user types there. A terminal that is
// not the controlling one, or has no job control, counts as the program's own.
bool progress_in_foreground() {
  const pid_t owner = tcgetpgrp(progress_fd);
  return owner < 0 || owner == getpgrp();
}

// One line of a window's text: the window's margin (blanks at its start) left out, and
// at the end of a whole line its trailing blanks.
void put_window_line(line_text<4 * sizeof window_text>& out, const char* line, std::size_t n, bool whole) {
  while (n > 0 && *line == ' ') {
    ++line;
    --n;
  }
  if (whole) {
    while (n > 0 && line[n - 1] == ' ') --n;
    if (n == 0) return;
  }
  put_escaped(out, line, n);
  if (whole) out.put("\n", 1);
}

}  // namespace

void lines_request(int level) { requested = level; }
int lines_requested() { return requested; }

void lines_start(int level, bool cannot_place_cursor) {
  active = true;
  asks = isatty(STDIN_FILENO) == 1;
  if (isatty(STDERR_FILENO) == 1) progress_fd = open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  shows_progress = progress_fd >= 0;
  in_steps = level >= 2 || cannot_place_cursor;
}

void lines_window_text(const char* text, std::size_t n) {
  if (!active) return;
  const std::size_t room = sizeof window_text - window_length;
  if (n > room) n = room;
  std::memcpy(window_text + window_length, text, n);
  window_length += n;
}

void lines_window_name(const char* name, std::size_t n) {
  if (!active) return;
  struct into_window {
    void put(const char* bytes, std::size_t k) { lines_window_text(bytes, k); }
  } out;
  put_escaped(out, name, n);
}

void lines_window_changed() { window_length = 0; }

bool lines_ask() {
  if (!active || !asks) return false;
  lines_end_progress();
  line_text<4 * sizeof window_text> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < window_length; ++i) {
    if (window_text[i] == '\r') window_text[i] = ' ';
    if (window_text[i] != '\n') continue;
    put_window_line(out, window_text + start, i - start, true);
    start = i + 1;
  }
  // The last line stays open: the answer is typed after it.
  put_window_line(out, window_text + start, window_length - start, false);
  stderr_line_open = 1;
  write_all(STDERR_FILENO, out.data, out.length);
  window_length = 0;
  std::memcpy(asked, out.data, out.length);
  asked_length = static_cast<std::sig_atomic_t>(out.length);
  return true;
}

void lines_answered(bool line_ended) {
  asked_length = 0;
  if (!line_ended) write_all(STDERR_FILENO, "\n", 1);
  stderr_line_open = 0;
}

void lines_continued() {
  clock_gettime(CLOCK_MONOTONIC, &continued_at);
  continued = 1;
  if (asked_length > 0 && progress_fd >= 0 && progress_in_foreground())
    write_once(progress_fd, asked, static_cast<std::size_t>(asked_length));
}

std::size_t progress_text(char* out, std::size_t size, long long done, long long total, double seconds,
                          std::size_t columns) {
  // Figure by figure, and only whole ones: the first that would reach the terminal's last
  // column ends the line, so that the time left goes first, then the rate. A line that
  // wrapped would leave its first row behind at every carriage return. The last column
  // stays free: a terminal without a pending wrap moves to the next row on filling it.
  struct figures {
    char* out;
    std::size_t size, room, n = 0;
    bool ended = false;
    void add(const char* text) {
      std::size_t len = std::strlen(text);
      if (ended || (room > 0 && n + len > room - 1)) {
        ended = true;
        return;
      }
      if (len > size - 1 - n) {
        len = size - 1 - n;
        ended = true;
      }
      std::memcpy(out + n, text, len);
      n += len;
    }
  } line{out, size, columns};
  if (size == 0) return 0;
  char figure[48], when[32];
  grouped(figure, sizeof figure, done);
  line.add(figure);
  const double per_second = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  if (total >= 0) {
    std::memcpy(figure, " of ", 4);
    grouped(figure + 4, sizeof figure - 4, total);
    line.add(figure);
  }
  line.add(" bytes");
  if (total >= 0) {
    const bool all = done >= total;
    std::snprintf(figure, sizeof figure, "  %lld%%", all ? 100 : done * 100 / total);
    line.add(figure);
  }
  std::memcpy(figure, "  ", 2);
  rate_text(figure + 2, sizeof figure - 2, per_second);
  line.add(figure);
  if (total >= 0) {
    if (done >= total) {
      std::snprintf(when, sizeof when, "  in ");
      clock_text(when + 5, sizeof when - 5, seconds);
    } else if (per_second > 0) {
      std::memcpy(when, "  ", 2);
      clock_text(when + 2, sizeof when - 2, static_cast<double>(total - done) / per_second);
      std::strncat(when, " left", sizeof when - std::strlen(when) - 1);
    } else {
      std::snprintf(when, sizeof when, "  -:--:-- left");
    }
    line.add(when);
  }
  out[line.n] = '\0';
  return line.n;
}

void lines_progress(long long done, long long total) {
  if (!active || !shows_progress || copy_progress.finished) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!copy_progress.started) {
    copy_progress.started = true;
    copy_progress.began = copy_progress.shown = copy_progress.last = now;
    continued = 0;
  }
  if (continued != 0) {
    // A stop (Ctrl-Z, kill -STOP) is no time of the copy's: counted, it would show the
    // rate falling and the time left growing after fg, and the copy taking longer than
    // it did. It began after the latest count, within one block.
    continued = 0;
    const double gap = seconds_between(copy_progress.last, continued_at);
    if (gap > 0) copy_progress.stopped += gap;
  }
  copy_progress.last = now;
  const bool all = total >= 0 && done >= total;
  // Whether the job is in the foreground is asked only of a line that is due, not of
  // every block.
  if (in_steps) {
    // A line each time another tenth is done; none without a total.
    if (total < 0) return;
    const long long step = all ? 10 : done * 10 / total;
    if (step <= copy_progress.step || !progress_in_foreground()) return;
    copy_progress.step = step;
  } else if ((!all && (done == 0 || seconds_between(copy_progress.shown, now) < 1.0)) || !progress_in_foreground()) {
    return;
  }
  // A line of its own each tenth may wrap as a long line does; the rewritten one is fitted
  // to the width the terminal has now, after any resize since the last.
  const std::size_t columns = in_steps ? 0 : terminal_columns();
  char line[160];
  const std::size_t n = progress_text(line, sizeof line, done, total, seconds_between(copy_progress.began, now) - copy_progress.stopped, columns);
  if (in_steps) {
    unsent.put(line, n);
    unsent.put("\n", 1);
  } else {
    // A rewrite the terminal has begun is finished first; one it has not, is replaced.
    if (unsent_from == 0) unsent.length = 0;
    if (!send_unsent()) return;
    // Rewritten in place: a carriage return, and blanks over what a longer line left.
    unsent.put("\r", 1);
    unsent.put(line, n);
    // Never past the terminal's width, where they would wrap; up to its last column only
    // when the terminal got narrower than the line it shows, whose cut end lies there.
    std::size_t cover = copy_progress.length;
    if (columns > 0 && cover > columns) cover = columns;
    for (std::size_t i = n; i < cover; ++i) unsent.put(" ", 1);
    unsent_length = n;
    copy_progress.shown = now;
  }
  send_unsent();
  // The end of the copy waits for nothing either: what is left goes out before the next
  // line on standard error.
  if (all) copy_progress.finished = true;
}

void lines_end_progress() {
  if (progress_fd < 0) return;
  if (unsent_from < unsent.length) {
    stderr_line_open = 1;
    write_all(progress_fd, unsent.data + unsent_from, unsent.length - unsent_from);
    copy_progress.open = unsent.data[unsent.length - 1] != '\n';
    unsent.length = unsent_from = 0;
  }
  if (!copy_progress.open) {
    stderr_line_open = 0;
    return;
  }
  write_all(progress_fd, "\n", 1);
  copy_progress.open = false;
  stderr_line_open = 0;
}

void lines_say(const char* text, std::size_t n) {
  if (!active) return;
  lines_end_progress();
  write_all(STDERR_FILENO, text, n);
}

}  // namespace con

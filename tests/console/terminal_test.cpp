// The console on a real pseudo-terminal: what reaches the screen, raw mode and its
// undoing on every way out, keys, standard output beside the screen, frames under a
// stream of updates, and repainting after a resize.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include "tests/console/emulator.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Generous: the tests run under the sanitizers, many at once.
constexpr auto deadline = 15s;

// console_child on a new pseudo-terminal of 25 x 80, its output fed into an emulator.
class Pty {
 public:
  explicit Pty(const char* scenario, int stdout_fd = -1) : screen(25, 80) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    EXPECT_EQ(tcgetattr(slave, &mode_before), 0);
    pid = fork();
    if (pid == 0) {
      close(master);
      login_tty(slave);
      if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
      setenv("TERM", "xterm", 1);
      execl(CONSOLE_CHILD, CONSOLE_CHILD, scenario, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(master);
  }

  // Reads output until done() holds; false when the deadline passes first.
  template <typename F>
  bool pump_until(F done) {
    const auto end = clock_type::now() + deadline;
    while (!done()) {
      if (clock_type::now() > end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        screen.feed(buf, static_cast<std::size_t>(n));
        output.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EIO) {
        eof = true;  // the child has gone and everything it wrote is read
        return done();
      }
    }
    return true;
  }
  bool wait_text(int y, int x, const std::u32string& text) {
    return pump_until([&] { return screen.text(y, x, x + static_cast<int>(text.size()) - 1) == text; });
  }
  void send(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits for the end, reading all output; the exit status as a shell shows it.
  int wait_exit() {
    EXPECT_TRUE(pump_until([&] { return eof; })) << "no end of output";
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    ended = true;
    EXPECT_EQ(tcgetattr(master, &mode_after), 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool mode_given_back() const {
    return mode_before.c_lflag == mode_after.c_lflag && mode_before.c_iflag == mode_after.c_iflag &&
           mode_before.c_oflag == mode_after.c_oflag &&
           mode_before.c_cc[VMIN] == mode_after.c_cc[VMIN] &&
           mode_before.c_cc[VTIME] == mode_after.c_cc[VTIME];
  }
  termios mode_now() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }

  Emulator screen;
  std::string output;
  int master = -1;
  pid_t pid = -1;
  bool ended = false;
  bool eof = false;
  termios mode_before{}, mode_after{};
};

TEST(Terminal, DrawsTheScreenAndLeavesItWithColoursResetAndTheModeGivenBack) {
  Pty t("draw");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.mode_given_back());
  // Cleared in yellow on blue; the window output in white on red; standard output
  // replaced characters only: "XY" keeps the yellow on blue of its cells.
  EXPECT_EQ(t.screen.attr_at(1, 1), 0x1E);
  EXPECT_EQ(t.screen.attr_at(80, 25), 0x1E);
  EXPECT_EQ(t.screen.text(5, 10, 20), U"Hello ╔═╗XY");
  for (int x = 10; x <= 18; ++x) EXPECT_EQ(t.screen.attr_at(x, 5), 0x4F) << x;
  for (int x = 19; x <= 21; ++x) EXPECT_EQ(t.screen.attr_at(x, 5), 0x1E) << x;
  // The cursor stays where the program left it: window (2,3) is screen (11,7).
  EXPECT_EQ(t.screen.cursor().row, 6);
  EXPECT_EQ(t.screen.cursor().col, 10);
  // Colours reset and cursor shown after the last cell; no alternate screen, no clear at the end.
  const std::size_t reset = t.output.rfind("\x1b[0m");
  ASSERT_NE(reset, std::string::npos);
  EXPECT_GT(reset, t.output.rfind("XY"));
  EXPECT_EQ(t.output.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(t.output.rfind("\x1b[2J"), t.output.find("\x1b[2J")) << "cleared once, at the start";
  EXPECT_NE(t.output.find("\x1b[?25h", reset), std::string::npos);
}

TEST(Terminal, ModeIsRawWhileRunning) {
  Pty t("wait");
  ASSERT_TRUE(t.wait_text(1, 1, U"waiting"));
  const termios now = t.mode_now();
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(now.c_lflag & ISIG, 0u) << "Ctrl-C must still interrupt";
  t.send("x");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.mode_given_back());
}

TEST(Terminal, TheHarnessSeesAModeThatWasNotGivenBack) {
  Pty t("abandon");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(t.mode_given_back());
}

TEST(Terminal, EndingSignalsGiveTheTerminalBack) {
  const struct {
    const char* name;
    int sig;  // 0: Ctrl-C typed
  } cases[] = {{"ctrl_c", 0}, {"sigint", SIGINT}, {"sigterm", SIGTERM}, {"sighup", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty t("wait");
    ASSERT_TRUE(t.wait_text(1, 1, U"waiting"));
    if (c.sig == 0)
      t.send("\x03");
    else
      kill(t.pid, c.sig);
    EXPECT_EQ(t.wait_exit(), 128 + (c.sig == 0 ? SIGINT : c.sig));
    EXPECT_TRUE(t.mode_given_back());
    EXPECT_NE(t.output.rfind("\x1b[0m\x1b[?25h"), std::string::npos);
  }
}

TEST(Terminal, KeysTypedAheadAreKeptAndSequencesGiveZero) {
  Pty t("keys");
  t.send("y");  // before the program has even started: a fast typist
  ASSERT_TRUE(t.wait_text(1, 6, U"[121]"));
  t.send("\x1b[A");
  ASSERT_TRUE(t.wait_text(1, 11, U"[0]"));
  t.send("\r\x7f\x1b");
  ASSERT_TRUE(t.wait_text(1, 14, U"[13][127][27]"));
  t.send("\xC3\xA9q");
  ASSERT_TRUE(t.wait_text(1, 27, U"[130][113]"));
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.mode_given_back());
}

TEST(Terminal, LineIsEditedWithEchoOnTheScreen) {
  Pty t("line");
  ASSERT_TRUE(t.wait_text(1, 1, U">"));
  t.send("abd");
  ASSERT_TRUE(t.wait_text(1, 3, U"abd"));
  t.send("\x7f" "c\x1b[Dtoolong\r");
  ASSERT_TRUE(t.wait_text(2, 1, U"<abctool>"));
  EXPECT_EQ(t.screen.text(1, 1, 10), U"> abctool ");
  t.send("x");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Terminal, StandardOutputBesideTheScreenGoesToItsPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Pty t("printf", p[1]);
  close(p[1]);
  EXPECT_EQ(t.wait_exit(), 0);
  char buf[64];
  const ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "to stdout\n");
  EXPECT_EQ(t.screen.text(1, 1, 9), U"on screen") << "the screen is drawn on /dev/tty";
}

TEST(Terminal, ClosedPipeOnStandardOutputDoesNotEndTheProgram) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  Pty t("printf", p[1]);
  close(p[1]);
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(t.screen.text(1, 1, 9), U"on screen");
}

TEST(Terminal, StreamOfUpdatesSendsFewFramesAndTheLastBeforeTheWait) {
  Pty t("burst");
  ASSERT_TRUE(t.wait_text(1, 1, U"200000 done"));
  EXPECT_EQ(t.screen.attr_at(1, 1), 200000 & 0x7F);
  // One frame per update would be megabytes.
  EXPECT_LT(t.output.size(), 200'000u);
  t.send("x");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Terminal, ResizeRepaintsEverything) {
  Pty t("wait");
  ASSERT_TRUE(t.wait_text(1, 1, U"waiting"));
  // A fresh, blank emulator of the new size: only a repaint can bring the text back.
  t.screen = Emulator(30, 100);
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(t.wait_text(1, 1, U"waiting"));
  t.send("x");
  EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace

// Runs a program on a pseudo-terminal and reads its screen back cell by cell,
// colours included, through libvterm: the end-to-end tests' view of the program.
//
//   e2e::Term t;
//   t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, {.env = {{"BRAVEL_DRIVE_F", remote}}});
//   ASSERT_TRUE(t.wait_for_text("Local")) << t.dump();
//   t.send("\r");
//   e2e::ExitStatus st = t.wait_exit();
//   EXPECT_EQ(st.code, 0) << st << t.dump();
//
// Coordinates are the program's own: 1-based, x the column, y the row.
// Every wait has a deadline, so a hung program fails its test instead of hanging it;
// the child and its process group are killed when the Term goes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/cga_colour.h"
#include "tests/e2e/scratch.h"

struct VTerm;
struct VTermScreen;

namespace e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous, because the tests run under AddressSanitizer and many at a time.
inline constexpr milliseconds kTimeout{10000};

enum class Stdin {
  pty,   // the terminal (default): the test types with send()
  pipe,  // a pipe that carries Options::stdin_bytes and then ends
  file,  // Options::stdin_file opened for reading
};

enum class Stdout {
  pty,          // the terminal (default)
  file,         // Options::stdout_file, created or truncated; the program can still draw on /dev/tty
  closed_pipe,  // a pipe whose read end is already closed: writing to it raises SIGPIPE / EPIPE
};

// How to start the program. Fields in this order, for designated initialisers; each has
// a default member initialiser, so leaving fields out draws no -Wmissing-field-initializers.
struct Options {
  // Set over the environment (after the harness's own defaults, below).
  std::map<std::string, std::string> env{};
  // Removed from the environment after env is applied.
  std::vector<std::string> unset_env{};
  // Working directory of the child; empty: the test's own.
  std::filesystem::path cwd{};
  int rows = 25;
  int cols = 80;
  Stdin stdin_from = Stdin::pty;
  std::string stdin_bytes{};
  std::filesystem::path stdin_file{};
  Stdout stdout_to = Stdout::pty;
  std::filesystem::path stdout_file{};
  // Standard error to this file; empty: dir()/"stderr". A test of the screen sees the
  // screen as the program left it: the line the program writes below the screen after a
  // failure when standard error is its terminal does not scroll it.
  std::filesystem::path stderr_file{};
  // Put in front of argv, e.g. {"unshare", "-m", "--"}; argv[0] of the result is searched in PATH.
  std::vector<std::string> wrapper{};
  // Standard error on the terminal instead, as a person at it has it.
  bool stderr_on_terminal = false;
};

struct Pos {
  int x = 0;
  int y = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};
std::ostream& operator<<(std::ostream& os, const Pos& p);

struct Cell {
  // U+0000 for a cell not written since the screen was reset or erased (ED, EL, ECH
  // leave such cells): a blank written by the program reads U+0020.
  char32_t ch = 0;
  int fg = kDefaultColour;
  int bg = kDefaultColour;
  bool bold = false;
  bool reverse = false;  // libvterm does not swap fg and bg for it
  bool blink = false;
  bool underline = false;
  bool italic = false;
};

struct ExitStatus {
  bool exited = false;     // ended by exit(): code holds its status
  int code = -1;           // WEXITSTATUS, or -1
  bool signalled = false;  // ended by a signal
  int signal = 0;
  bool timed_out = false;  // the deadline passed and the harness killed it (then signalled, SIGKILL)
  // What a shell's $? would show: code, or 128 + signal.
  int shell_status() const { return exited ? code : signalled ? 128 + signal : -1; }
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& s);

// The result of a wait: whether the condition came true, and when the chunk of output
// that made it true arrived (steady clock). When the condition already held on entry,
// `at` is the arrival of the latest chunk read so far (or the start, with none).
struct Seen {
  bool ok = false;
  Clock::time_point at{};
  explicit operator bool() const { return ok; }
};

// One read from the terminal, as the program wrote it.
struct Chunk {
  Clock::time_point at;
  std::string bytes;
};

// True when the two modes agree in c_iflag, c_oflag, c_cflag, c_lflag and c_cc.
bool same_mode(const termios& a, const termios& b);
// The fields and flags that differ, in words; empty when same_mode().
std::string mode_diff(const termios& before, const termios& after);

class Term {
 public:
  Term();
  ~Term();
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  // A scratch folder of this Term's own, removed in the destructor. The child's HOME is
  // dir()/"home" unless Options::env sets one.
  const std::filesystem::path& dir() const { return scratch_.path(); }

  // Starts argv (argv[0] searched in PATH) on a new pseudo-terminal of opt.rows x opt.cols.
  // The child's environment is child_environment() (child_env.h) of dir(), with
  //   TERM=xterm-256color, Options::env and Options::unset_env: the test's own, without
  //   the machine's drives, locale, colour settings and home (HOME=dir()/home, made),
  //   with LC_ALL=C.UTF-8, and the sanitizers writing their reports to dir() (see
  //   sanitizer_report()).
  // A program that cannot be started (or a stdin/stdout file that cannot be opened)
  // ends with status 127 and a message on the terminal. Once only per Term.
  void start(const std::vector<std::string>& argv, const Options& opt = {});

  // Reads output until cond() holds (checked after every chunk) or the timeout passes.
  Seen wait_for(const std::function<bool()>& cond, milliseconds timeout = kTimeout);
  // ... until the UTF-8 text is on the screen (within one row).
  Seen wait_for_text(std::string_view text, milliseconds timeout = kTimeout);
  // ... until no output has come for `quiet`; `at` is the arrival of the last chunk.
  Seen wait_quiet(milliseconds quiet, milliseconds timeout = kTimeout);
  // Waits for the child to end, reads what it left on the terminal, and notes the
  // terminal's mode after it. Past the deadline the child's process group is killed
  // and timed_out is set. Once ended, further calls return the same status. Helpers
  // the child left running (same process group) are killed by the destructor.
  ExitStatus wait_exit(milliseconds timeout = kTimeout);
  bool running() const { return pid_ > 0 && !ended_; }

  // Input to the terminal as keys (Enter is "\r", Ctrl-C "\x03"). Never blocks: what
  // the terminal does not take yet is written while the harness waits.
  void send(std::string_view bytes);
  // Resizes the terminal (the program gets SIGWINCH) and the screen read back.
  void resize(int rows, int cols);
  // kill(pid, sig) on the child itself.
  void send_signal(int sig);
  // Closes the terminal: the kernel sends SIGHUP to the child's session. The screen
  // stays readable; mode_after() is then unknown.
  void hangup();
  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  // The screen. Coordinates outside it fail the test and read as U+0000 / kOtherColour.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  char32_t ch(int x, int y) const;
  Cell cell(int x, int y) const;
  // Colours as CGA colours 0..15 (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
  // 6 brown, 7 light grey, 8..15 their bright forms), decoded from any of the forms the
  // terminal takes (cga_colour.h), or kDefaultColour or kOtherColour.
  int fg(int x, int y) const;
  int bg(int x, int y) const;
  // fg | bg << 4 as the program's attribute byte; kDefaultColour when either colour is the
  // default, else kOtherColour when either is not one of the 16. A bright background
  // (8..15) sets bit 7.
  int attr(int x, int y) const;
  // Cells x1..x2 of row y as UTF-8, exactly x2 - x1 + 1 characters; never-written cells read
  // as blanks here (use ch() to tell them apart).
  std::string text(int x1, int x2, int y) const;
  // Row y as UTF-8, trailing blanks removed.
  std::string text(int y) const;
  // First place (top to bottom, left to right) where the UTF-8 text stands on one row;
  // never-written cells match blanks.
  std::optional<Pos> find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }
  Pos cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool altscreen() const { return altscreen_; }
  // Rows scrolled off the top of the screen so far.
  int scrolled_rows() const { return scrolled_rows_; }
  // The screen as text with a ruler, row numbers and the cursor, for failure messages;
  // then what the program wrote on standard error when that went to a file.
  std::string dump() const;
  // The same with two lines per row giving each cell's fg and bg as a hex digit
  // ('.' default, '?' other).
  std::string dump_colours() const;

  // Terminal mode, read on the master side: on Linux that is the slave's mode, while
  // the child runs and after it has ended.
  const termios& mode_before() const { return mode_before_; }
  const std::optional<termios>& mode_after() const { return mode_after_; }
  termios mode_now() const;
  // After wait_exit(): the mode is what it was before start().
  bool mode_restored() const { return mode_after_ && same_mode(mode_before_, *mode_after_); }
  // Words for a failure message: the differences, or why there is no mode after.
  std::string mode_report() const;

  // Everything the program wrote to the terminal, chunk by chunk with arrival times.
  const std::vector<Chunk>& chunks() const { return chunks_; }
  std::string raw() const;
  // Total bytes the program has sent to the terminal so far.
  size_t bytes_sent() const { return bytes_sent_; }
  // Bytes of input (send() and terminal answers) not yet taken by the terminal.
  size_t input_pending() const { return to_master_.size(); }

  // Reports the sanitizers of the child wrote (empty if none). The destructor fails the
  // test with them, so a sanitizer finding in the program is never missed.
  std::string sanitizer_report() const;

 private:
  bool pump(Clock::time_point deadline, const std::function<bool()>& done);
  void read_master();
  void write_pending();
  bool poll_exit();
  bool wait_killed();
  void drain_after_exit();
  void kill_group();
  bool in_screen(int x, int y) const;

  TempDir scratch_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_ = 25;
  int cols_ = 80;
  int master_ = -1;
  int stdin_w_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool eof_ = false;
  // EIO while the child runs: no slave descriptor is open at the moment (the program has
  // standard input, output and error elsewhere and has not opened /dev/tty yet).
  bool no_slave_ = false;
  std::filesystem::path stderr_path_;  // empty: standard error on the terminal
  ExitStatus status_;
  std::string to_master_;
  std::string to_stdin_;
  termios mode_before_{};
  std::optional<termios> mode_after_;
  std::vector<Chunk> chunks_;
  size_t bytes_sent_ = 0;
  Clock::time_point started_{};
  Clock::time_point last_chunk_{};
  bool cursor_visible_ = true;
  bool altscreen_ = false;
  int scrolled_rows_ = 0;

  friend struct TermCallbacks;
};

}  // namespace e2e

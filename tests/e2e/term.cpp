#include "tests/e2e/term.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <thread>

#include "tests/e2e/cga_colour.h"
#include "tests/e2e/child_env.h"
#include "tests/e2e/utf8.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// A cell's colour as a CGA colour, whichever form the terminal got it in.
int cga_colour(const VTermColor& c, bool is_fg) {
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return kDefaultColour;
  if (VTERM_COLOR_IS_INDEXED(&c)) return cga_of_index(c.indexed.idx);
  return cga_of_rgb({c.rgb.red, c.rgb.green, c.rgb.blue});
}

struct FlagName {
  tcflag_t bit;
  const char* name;
};

constexpr FlagName iflag_names[] = {
    {IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},   {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},   {IUCLC, "IUCLC"},   {IXON, "IXON"},     {IXANY, "IXANY"},
    {IXOFF, "IXOFF"},   {IMAXBEL, "IMAXBEL"}, {IUTF8, "IUTF8"},
};
constexpr FlagName oflag_names[] = {
    {OPOST, "OPOST"}, {OLCUC, "OLCUC"}, {ONLCR, "ONLCR"}, {OCRNL, "OCRNL"},
    {ONOCR, "ONOCR"}, {ONLRET, "ONLRET"}, {OFILL, "OFILL"}, {TABDLY, "TABDLY"},
};
constexpr FlagName cflag_names[] = {
    {CSIZE, "CSIZE"}, {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"}, {PARENB, "PARENB"},
    {PARODD, "PARODD"}, {HUPCL, "HUPCL"}, {CLOCAL, "CLOCAL"}, {CBAUD, "CBAUD"},
};
constexpr FlagName lflag_names[] = {
    {ISIG, "ISIG"},     {ICANON, "ICANON"}, {ECHO, "ECHO"},       {ECHOE, "ECHOE"},
    {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"}, {NOFLSH, "NOFLSH"},   {TOSTOP, "TOSTOP"},
    {ECHOCTL, "ECHOCTL"}, {ECHOPRT, "ECHOPRT"}, {ECHOKE, "ECHOKE"}, {IEXTEN, "IEXTEN"},
};

template <size_t N>
void describe_flags(std::ostringstream& os, const char* field, tcflag_t before, tcflag_t after,
                    const FlagName (&names)[N]) {
  if (before == after) return;
  os << field << " " << std::hex << before << " -> " << after << std::dec;
  tcflag_t left = before ^ after;
  for (const FlagName& f : names) {
    if (!(left & f.bit)) continue;
    if ((before & f.bit) == f.bit && !(after & f.bit)) os << " -" << f.name;
    else if (!(before & f.bit) && (after & f.bit) == f.bit) os << " +" << f.name;
    else os << " ~" << f.name;
    left &= ~f.bit;
  }
  if (left) os << " (other bits " << std::hex << left << std::dec << ")";
  os << "; ";
}

// Strings for execve, built before fork so the child only makes system calls.
struct CStrings {
  std::vector<std::string> owned;
  std::vector<char*> ptrs;
  explicit CStrings(std::vector<std::string> v) : owned(std::move(v)) {
    for (auto& s : owned) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

// The child's terminal, kept whatever standard error becomes.
int child_terminal = 2;

void child_fail(const char* what, const char* arg) {
  // Shown on the terminal, so dump() says why the run ended with 127.
  std::string msg = std::string("e2e: ") + what + " " + arg + ": " + std::strerror(errno) + "\r\n";
  ssize_t r = write(child_terminal, msg.data(), msg.size());
  (void)r;
  _exit(127);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Pos& p) { return os << "(" << p.x << "," << p.y << ")"; }

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
  if (s.timed_out) os << "timed out, killed; ";
  if (s.exited) return os << "exit status " << s.code;
  if (s.signalled) return os << "signal " << s.signal << " (" << strsignal(s.signal) << ")";
  return os << "still running";
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string mode_diff(const termios& before, const termios& after) {
  std::ostringstream os;
  describe_flags(os, "c_iflag", before.c_iflag, after.c_iflag, iflag_names);
  describe_flags(os, "c_oflag", before.c_oflag, after.c_oflag, oflag_names);
  describe_flags(os, "c_cflag", before.c_cflag, after.c_cflag, cflag_names);
  describe_flags(os, "c_lflag", before.c_lflag, after.c_lflag, lflag_names);
  for (size_t i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i])
      os << "c_cc[" << i << "] " << int(before.c_cc[i]) << " -> " << int(after.c_cc[i]) << "; ";
  }
  return os.str();
}

// libvterm calls back with the Term as user data.
struct TermCallbacks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<Term*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) t->cursor_visible_ = val->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) t->altscreen_ = val->boolean;
    return 1;
  }
  static int sb_pushline(int, const VTermScreenCell*, void* user) {
    ++static_cast<Term*>(user)->scrolled_rows_;
    return 1;
  }
  static const VTermScreenCallbacks table;
};

const VTermScreenCallbacks TermCallbacks::table = {
    nullptr, nullptr, nullptr, &TermCallbacks::settermprop, nullptr, nullptr, &TermCallbacks::sb_pushline,
    nullptr,
};

Term::Term() {
  // A child that closes its standard input early must not kill the test with SIGPIPE
  // when the harness feeds it; the child gets the default disposition back before exec.
  signal(SIGPIPE, SIG_IGN);
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Like xterm: a program that switched to the alternate screen and back at exit
  // leaves nothing of its drawing, and the tests see that.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &TermCallbacks::table, this);
  vterm_screen_reset(screen_, 1);
  started_ = last_chunk_ = Clock::now();
}

Term::~Term() {
  if (pid_ > 0) {
    kill_group();
    if (ended_ || wait_killed()) {
      int st;
      waitpid(pid_, &st, 0);
    }
  }
  std::string report = sanitizer_report();
  if (!report.empty()) ADD_FAILURE() << "sanitizer report from the program:\n" << report;
  if (master_ >= 0) close(master_);
  if (stdin_w_ >= 0) close(stdin_w_);
  vterm_free(vt_);
}

void Term::start(const std::vector<std::string>& argv, const Options& opt) {
  if (pid_ > 0) {
    ADD_FAILURE() << "Term::start called twice";
    return;
  }
  if (argv.empty()) {
    ADD_FAILURE() << "Term::start without a program";
    return;
  }
  rows_ = opt.rows;
  cols_ = opt.cols;
  vterm_set_size(vt_, rows_, cols_);

  std::vector<std::string> env_list = child_environment(
      {.scratch = dir(), .term = "xterm-256color", .set = opt.env, .unset = opt.unset_env});

  std::vector<std::string> args = opt.wrapper;
  args.insert(args.end(), argv.begin(), argv.end());
  CStrings cargs(args), cenv(env_list);
  std::string cwd = opt.cwd.string();
  std::string in_file = opt.stdin_file.string();
  std::string out_file = opt.stdout_file.string();
  std::string err_file =
      opt.stderr_on_terminal ? std::string() : (opt.stderr_file.empty() ? dir() / "stderr" : opt.stderr_file).string();
  stderr_path_ = err_file;

  // The child waits on `go` until the parent has read the terminal's mode, so
  // mode_before() is the mode the program found.
  int go[2], in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe2(go, O_CLOEXEC) != 0 || (opt.stdin_from == Stdin::pipe && pipe2(in, O_CLOEXEC) != 0) ||
      (opt.stdout_to == Stdout::closed_pipe && pipe2(out, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  pid_t pid = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return;
  }
  if (pid == 0) {
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    char c;
    while (read(go[0], &c, 1) < 0 && errno == EINTR) {
    }
    child_terminal = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (opt.stdin_from == Stdin::pipe) dup2(in[0], 0);
    if (opt.stdin_from == Stdin::file) {
      int fd = open(in_file.c_str(), O_RDONLY);
      if (fd < 0) child_fail("cannot open stdin file", in_file.c_str());
      dup2(fd, 0);
    }
    if (opt.stdout_to == Stdout::closed_pipe) dup2(out[1], 1);
    if (opt.stdout_to == Stdout::file) {
      int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) child_fail("cannot open stdout file", out_file.c_str());
      dup2(fd, 1);
    }
    if (!err_file.empty()) {
      int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) child_fail("cannot open stderr file", err_file.c_str());
      dup2(fd, 2);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) child_fail("cannot chdir to", cwd.c_str());
    // Nothing of the test process (other terminals, gtest's files) reaches the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execvpe(cargs.ptrs[0], cargs.ptrs.data(), cenv.ptrs.data());
    child_fail("cannot run", cargs.ptrs[0]);
  }

  pid_ = pid;
  close(go[0]);
  if (in[0] >= 0) close(in[0]);
  if (out[0] >= 0) close(out[0]);  // the read end goes before the program can write
  if (out[1] >= 0) close(out[1]);
  if (tcgetattr(master_, &mode_before_) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (in[1] >= 0) {
    stdin_w_ = in[1];
    fcntl(stdin_w_, F_SETFL, fcntl(stdin_w_, F_GETFL) | O_NONBLOCK);
    to_stdin_ = opt.stdin_bytes;
  }
  started_ = last_chunk_ = Clock::now();
  ssize_t r = write(go[1], "g", 1);
  (void)r;
  close(go[1]);
  write_pending();
}

void Term::read_master() {
  char buf[65536];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      Chunk chunk{Clock::now(), std::string(buf, static_cast<size_t>(n))};
      last_chunk_ = chunk.at;
      bytes_sent_ += chunk.bytes.size();
      vterm_input_write(vt_, buf, static_cast<size_t>(n));
      chunks_.push_back(std::move(chunk));
      // Answers to the program's queries (cursor position and the like).
      char reply[256];
      size_t len;
      while ((len = vterm_output_read(vt_, reply, sizeof reply)) > 0) to_master_.append(reply, len);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // Linux reports EIO, not 0, once every slave descriptor is closed: the end of the
    // output once the child has ended, a pause before it opens the terminal itself.
    if (poll_exit()) {
      eof_ = true;
    } else {
      no_slave_ = true;
    }
    return;
  }
}

void Term::write_pending() {
  while (master_ >= 0 && !eof_ && !to_master_.empty()) {
    ssize_t n = write(master_, to_master_.data(), to_master_.size());
    if (n > 0) {
      to_master_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EAGAIN: later; EIO: nobody reads any more
    }
  }
  while (stdin_w_ >= 0 && !to_stdin_.empty()) {
    ssize_t n = write(stdin_w_, to_stdin_.data(), to_stdin_.size());
    if (n > 0) {
      to_stdin_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      to_stdin_.clear();  // EPIPE: the program closed its standard input
    }
  }
  if (stdin_w_ >= 0 && to_stdin_.empty()) {
    close(stdin_w_);  // end of input
    stdin_w_ = -1;
  }
}

bool Term::poll_exit() {
  if (pid_ <= 0 || ended_) return ended_;
  // WNOWAIT leaves the child a zombie: its pid, which is also its process group's id,
  // stays reserved until the destructor has killed what is left of the group, so that
  // kill never reaches a stranger that got the number again.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
    return false;
  ended_ = true;
  status_.exited = info.si_code == CLD_EXITED;
  status_.code = status_.exited ? info.si_status : -1;
  status_.signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  status_.signal = status_.signalled ? info.si_status : 0;
  return true;
}

bool Term::wait_killed() {
  // SIGKILL has been sent; a process stuck in the kernel gets a few seconds, not forever.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!poll_exit() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  return ended_;
}

void Term::kill_group() {
  // forkpty made the child a session and process-group leader: its helpers die with it.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

bool Term::pump(Clock::time_point deadline, const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    write_pending();
    auto now = Clock::now();
    if (now >= deadline) return false;
    // Short slices, so an exit or a quiet spell is noticed without output.
    auto slice = std::min<Clock::duration>(deadline - now, milliseconds(20));
    int slice_ms = static_cast<int>(std::chrono::ceil<milliseconds>(slice).count());
    pollfd fds[2];
    nfds_t n = 0;
    if (no_slave_) {
      // The master polls as hung up until a slave opens: look again after the slice.
      no_slave_ = false;
      std::this_thread::sleep_for(slice);
      read_master();
      poll_exit();
      continue;
    }
    if (master_ >= 0 && !eof_)
      fds[n++] = {master_, static_cast<short>(POLLIN | (to_master_.empty() ? 0 : POLLOUT)), 0};
    if (stdin_w_ >= 0) fds[n++] = {stdin_w_, POLLOUT, 0};
    if (n == 0) {
      std::this_thread::sleep_for(slice);
    } else if (poll(fds, n, slice_ms) > 0 && master_ >= 0 && !eof_ && fds[0].revents) {
      read_master();
    }
    poll_exit();
  }
}

Seen Term::wait_for(const std::function<bool()>& cond, milliseconds timeout) {
  bool ok = pump(Clock::now() + timeout, cond);
  return {ok, last_chunk_};
}

Seen Term::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_for([&] { return contains(text); }, timeout);
}

Seen Term::wait_quiet(milliseconds quiet, milliseconds timeout) {
  return wait_for([&] { return Clock::now() - last_chunk_ >= quiet; }, timeout);
}

void Term::drain_after_exit() {
  // The output left in the terminal ends with EIO. A helper of the program that still
  // holds the terminal keeps EIO away: then a quiet spell ends the wait.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  auto quiet_since = Clock::now();
  size_t seen = bytes_sent_;
  pump(deadline, [&] {
    if (master_ < 0 || eof_) return true;
    if (bytes_sent_ != seen) {
      seen = bytes_sent_;
      quiet_since = Clock::now();
    }
    return Clock::now() - quiet_since >= milliseconds(200);
  });
}

ExitStatus Term::wait_exit(milliseconds timeout) {
  if (pid_ <= 0) {
    ADD_FAILURE() << "Term::wait_exit before start";
    return status_;
  }
  if (!ended_ && !pump(Clock::now() + timeout, [&] { return ended_; })) {
    kill_group();
    wait_killed();
    status_.timed_out = true;
  }
  if (!mode_after_) {
    drain_after_exit();
    termios t{};
    // On Linux the mode ioctls on a master act on its slave, and the slave's mode
    // outlives the child: tried here, the mode after `stty raw` is still read once the
    // child has gone (HarnessMode tests). No slave descriptor is kept for it, since an
    // open slave would keep the EIO that ends the output from coming.
    if (master_ >= 0 && tcgetattr(master_, &t) == 0) mode_after_ = t;
  }
  return status_;
}

void Term::send(std::string_view bytes) {
  to_master_.append(bytes);
  write_pending();
}

void Term::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (master_ >= 0 && ioctl(master_, TIOCSWINSZ, &ws) != 0)
    ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
}

void Term::send_signal(int sig) {
  if (running()) kill(pid_, sig);
}

void Term::hangup() {
  if (master_ < 0) return;
  close(master_);
  master_ = -1;
  to_master_.clear();
}

bool Term::in_screen(int x, int y) const {
  if (x >= 1 && x <= cols_ && y >= 1 && y <= rows_) return true;
  ADD_FAILURE() << "cell " << Pos{x, y} << " is outside the " << cols_ << "x" << rows_ << " screen";
  return false;
}

Cell Term::cell(int x, int y) const {
  Cell c;
  if (!in_screen(x, y)) {
    c.fg = c.bg = kOtherColour;
    return c;
  }
  VTermScreenCell vc{};
  vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &vc);
  c.ch = vc.chars[0];
  c.fg = cga_colour(vc.fg, true);
  c.bg = cga_colour(vc.bg, false);
  c.bold = vc.attrs.bold;
  c.reverse = vc.attrs.reverse;
  c.blink = vc.attrs.blink;
  c.underline = vc.attrs.underline != 0;
  c.italic = vc.attrs.italic;
  return c;
}

char32_t Term::ch(int x, int y) const { return cell(x, y).ch; }
int Term::fg(int x, int y) const { return cell(x, y).fg; }
int Term::bg(int x, int y) const { return cell(x, y).bg; }

int Term::attr(int x, int y) const {
  Cell c = cell(x, y);
  if (c.fg == kDefaultColour || c.bg == kDefaultColour) return kDefaultColour;
  if (c.fg == kOtherColour || c.bg == kOtherColour) return kOtherColour;
  return c.fg | c.bg << 4;
}

std::string Term::text(int x1, int x2, int y) const {
  std::string out;
  for (int x = x1; x <= x2; ++x) {
    if (!in_screen(x, y)) break;
    VTermScreenCell vc{};
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &vc);
    if (vc.chars[0] == 0) {
      out += ' ';
      continue;
    }
    if (vc.chars[0] == 0xFFFFFFFFu) continue;  // right half of a wide character
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && vc.chars[k]; ++k) out += utf8(static_cast<char32_t>(vc.chars[k]));
  }
  return out;
}

std::string Term::text(int y) const {
  std::string s = text(1, cols_, y);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::optional<Pos> Term::find(std::string_view needle) const {
  std::u32string want = decode_utf8(needle);
  if (want.empty()) return Pos{1, 1};
  for (int y = 1; y <= rows_; ++y) {
    std::u32string row;
    for (int x = 1; x <= cols_; ++x) {
      VTermScreenCell vc{};
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &vc);
      row += vc.chars[0] == 0 ? U' ' : static_cast<char32_t>(vc.chars[0]);
    }
    size_t at = row.find(want);
    if (at != std::u32string::npos) return Pos{static_cast<int>(at) + 1, y};
  }
  return std::nullopt;
}

Pos Term::cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
  return {p.col + 1, p.row + 1};
}

std::string Term::dump() const {
  std::ostringstream os;
  os << "screen " << cols_ << "x" << rows_ << ", cursor " << cursor() << (cursor_visible_ ? "" : " hidden")
     << (altscreen_ ? ", alternate screen" : "") << ", " << bytes_sent_ << " bytes received";
  if (ended_) os << ", " << status_;
  os << "\n    ";
  for (int x = 1; x <= cols_; ++x) os << (x % 10 == 0 ? char('0' + x / 10 % 10) : ' ');
  os << "\n    ";
  for (int x = 1; x <= cols_; ++x) os << char('0' + x % 10);
  os << "\n";
  for (int y = 1; y <= rows_; ++y) os << std::setw(3) << y << "|" << text(1, cols_, y) << "|\n";
  if (!stderr_path_.empty()) {
    const std::string err = read_file(stderr_path_).value_or("");
    if (!err.empty()) os << "standard error (" << stderr_path_.string() << "):\n" << err.substr(0, 4000) << "\n";
  }
  return os.str();
}

std::string Term::dump_colours() const {
  static constexpr char hex[] = "0123456789ABCDEF";
  auto digit = [](int c) { return c == kDefaultColour ? '.' : c == kOtherColour ? '?' : hex[c]; };
  std::ostringstream os;
  os << "each row: text, then fg and bg of every cell as CGA colours ('.' default, '?' other)\n";
  for (int y = 1; y <= rows_; ++y) {
    std::string f, b;
    for (int x = 1; x <= cols_; ++x) {
      Cell c = cell(x, y);
      f += digit(c.fg);
      b += digit(c.bg);
    }
    os << std::setw(3) << y << "|" << text(1, cols_, y) << "|\n   f|" << f << "|\n   b|" << b << "|\n";
  }
  return os.str();
}

termios Term::mode_now() const {
  termios t{};
  if (master_ < 0 || tcgetattr(master_, &t) != 0) ADD_FAILURE() << "tcgetattr: the terminal is closed";
  return t;
}

std::string Term::mode_report() const {
  if (!mode_after_)
    return master_ < 0 ? "the terminal was closed, its mode after the run is unknown"
                       : "the mode after the run is only known after wait_exit()";
  std::string d = mode_diff(mode_before_, *mode_after_);
  return d.empty() ? "terminal mode as before" : "terminal mode changed: " + d;
}

std::string Term::raw() const {
  std::string all;
  all.reserve(bytes_sent_);
  for (const Chunk& c : chunks_) all += c.bytes;
  return all;
}

std::string Term::sanitizer_report() const { return sanitizer_reports_in(dir()); }

}  // namespace e2e

// The tests' own Samba server (smb_server.h).
#include "tests/e2e/smb_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/ports.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Looks in four fixed directories and not in PATH, and the first executable match wins. An empty
// result means the program was not found, which start() turns into a skip for the Samba tools.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts argv with its standard input from in_fd (closed here) and both outputs
// appended to log, in a process group of its own that dies with the test.
pid_t spawn(const std::vector<std::string>& argv, int in_fd, const fs::path& log) {
  // The pointers borrow the strings of argv and end with the null that execv requires. The list is
  // built before the fork, so the child only has to use its copy.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // Taken by the parent and also when fork fails: the read end is closed either way, and a failure
  // reaches the caller as -1.
  if (pid != 0) {
    if (in_fd >= 0) close(in_fd);
    return pid;
  }
  // This setting survives execv of an ordinary program, but processes which that program forks
  // later do not inherit it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The group's number becomes the child's own PID, which is what lets pause(), resume() and
  // kill_now() reach the whole group through -pid_.
  setpgid(0, 0);
  // An ignored signal stays ignored across execv, so the default is put back in case the test
  // ignores SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  int in = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
  // The descriptor itself closes at execv, while the copies that dup2 makes on 1 and 2 do not
  // carry the flag and stay open.
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (in >= 0) dup2(in, 0);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  execv(args[0], args.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from the
  // test process; 127 is the shell's status for a command that was not found.
  _exit(127);
}

// Runs argv to its end with `input` on its standard input; its exit status, or -1.
int run_with_input(const std::vector<std::string>& argv, const std::string& input, const fs::path& log) {
  int p[2];
  // Without O_CLOEXEC the child would keep a copy of the write end and never see the end of its
  // own input.
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = spawn(argv, p[0], log);
  if (pid < 0) {
    close(p[1]);
    return -1;
  }
  if (write(p[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    // The program stopped reading: its status says why.
  }
  // Closed before the wait: a program that reads to end of file would otherwise never finish, and
  // waitpid would block with it.
  close(p[1]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit status and gives -1, the same as one that could not be
  // started.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Each of the 12 bytes gives one hex digit from its low four bits (0xAF & 15 is 15, so "f"), which
// makes 15 characters with the prefix.
std::string random_password() {
  unsigned char bytes[12] = {};
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::string text = "Pw-";
  for (unsigned char b : bytes) text += "0123456789abcdef"[b & 15];
  return text;
}

// The process group of a process, or -1 when it is gone or a zombie.
pid_t group_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name stands in parentheses and may itself hold spaces or a ")", so the fields are
  // counted from the last one. "12 (a) b) S 1 12" gives state S, parent 1 and group 12.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long parent = 0, group = -1;
  rest >> state >> parent >> group;
  // A zombie keeps its /proc entry until its parent collects it. Counting it as alive would make
  // stop() and kill_now() wait for a process that has already ended.
  return state == 'Z' || state == 'X' ? -1 : static_cast<pid_t>(group);
}

// Whether any living process is in the group.
bool group_alive(pid_t group) {
  // The group must be a real, positive number: group_of() answers -1 for processes that vanish
  // during the scan, and those must not match.
  bool found = false;
  if (DIR* d = opendir("/proc")) {
    while (const dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Only names that are digits to the end are processes: "812" passes, "self" and "net" do
      // not.
      if (end != e->d_name && *end == '\0' && group_of(static_cast<pid_t>(pid)) == group) {
        found = true;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

// The inodes of the sockets listening on 127.0.0.1:port.
std::vector<std::string> listening_inodes(int port) {
  std::vector<std::string> inodes;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, here, there, state, queues, timer, retransmits, uid, timeout, inode;
    f >> slot >> here >> there >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is LISTEN. Connections accepted on the same port show the same local address and
    // are left out by it.
    if (here == local && state == "0A") inodes.push_back(inode);
  }
  return inodes;
}

}  // namespace

bool SmbServer::start(const std::string& small_share, std::string* skip, std::string* failure) {
  for (const char* tool : {"smbd", "smbpasswd"}) {
    if (find_program(tool).empty()) {
      *skip = std::string(tool) + " is not installed (Debian package samba)";
      return false;
    }
  }
  if (geteuid() != 0) {
    *skip = "smbd must run as root to serve a user's share";
    return false;
  }
  const passwd* pw = getpwuid(geteuid());
  user_ = pw != nullptr ? pw->pw_name : "root";
  password_ = random_password();
  for (const char* sub : {"state", "lock", "cache", "private", "pid", "ncalrpc", "guest", "user", "single", "small"}) {
    fs::create_directories(dir_ / sub);
  }
  // Each round takes a new port and rewrites the configuration. A failed launch() leaves pid_ at
  // -1, so the loop can go on.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = free_loopback_port();
    if (port_ <= 0) break;
    if (!write_config(small_share, failure)) return false;
    // Once is enough, since the account database stays in the private folder and later rounds
    // change only the port. It comes after write_config() because smbpasswd reads smb.conf to find
    // that database.
    if (attempt == 0 && !add_user(failure)) return false;
    if (launch(small_share, failure)) return true;
    // Another process took the port between the probe and smbd's bind: try another.
    if (logs().find("Address already in use") == std::string::npos) return false;
    // Cleared so that five lost ports in a row end with the message below instead of the last
    // attempt's log.
    failure->clear();
  }
  if (failure->empty()) *failure = "no free loopback port for smbd";
  return false;
}

bool SmbServer::write_config(const std::string& small_share, std::string* failure) {
  std::ofstream c(dir_ / "smb.conf");
  auto d = [&](const char* sub) { return (dir_ / sub).string(); };
  // The state, lock, cache and private folders all lie under dir_, apart from any Samba set up on
  // the machine. Logins with an unknown name become the guest account, which is the test's own
  // user, so files made through the guest shares belong to that user.
  c << "[global]\n"
    << "  server role = standalone server\n"
    << "  smb ports = " << port_ << "\n"
    << "  interfaces = 127.0.0.1\n"
    << "  bind interfaces only = yes\n"
    << "  disable netbios = yes\n"
    << "  state directory = " << d("state") << "\n"
    << "  lock directory = " << d("lock") << "\n"
    << "  cache directory = " << d("cache") << "\n"
    << "  private dir = " << d("private") << "\n"
    << "  binddns dir = " << d("private") << "\n"
    << "  pid directory = " << d("pid") << "\n"
    << "  ncalrpc dir = " << d("ncalrpc") << "\n"
    << "  passdb backend = tdbsam:" << d("private") << "/passdb.tdb\n"
    << "  log file = " << d("smbd.log") << "\n"
    << "  logging = file\n"
    << "  max log size = 0\n"
    << "  log level = 1\n"
    << "  map to guest = Bad User\n"
    << "  guest account = " << user_ << "\n"
    << "  load printers = no\n"
    << "  printing = bsd\n"
    << "  printcap name = /dev/null\n"
    << "  disable spoolss = yes\n"
    << "  usershare path =\n"
    << "  obey pam restrictions = no\n"
    << "  unix password sync = no\n"
    << "  map archive = no\n"
    << "[guest]\n"
    << "  path = " << d("guest") << "\n"
    << "  guest ok = yes\n"
    << "  read only = no\n"
    << "[user]\n"
    << "  path = " << d("user") << "\n"
    << "  valid users = " << user_ << "\n"
    << "  read only = no\n"
    // A share that takes one connection at a time: a client's second one is refused.
    << "[single]\n"
    << "  path = " << d("single") << "\n"
    << "  guest ok = yes\n"
    << "  read only = no\n"
    << "  max connections = 1\n";
  if (!small_share.empty()) {
    // The same RAM disk once more, as a server would show it that claims a terabyte free.
    const fs::path claim = dir_ / "claims-room";
    {
      std::ofstream script(claim);
      // The three numbers are total blocks, free blocks and block size: 2147483648 * 512 bytes is
      // 2^40, one terabyte.
      script << "#!/bin/sh\necho 2147483648 2147483648 512\n";
    }
    chmod(claim.c_str(), 0755);
    c << "[small]\n"
      << "  path = " << d("small") << "\n"
      << "  guest ok = yes\n"
      << "  read only = no\n"
      << "[roomy]\n"
      << "  path = " << d("small") << "\n"
      << "  guest ok = yes\n"
      << "  read only = no\n"
      << "  dfree command = " << claim.string() << "\n";
  }
  // Closing flushes what is still buffered, so a failed write shows in the stream's state tested
  // next.
  c.close();
  if (!c) *failure = "cannot write " + (dir_ / "smb.conf").string();
  return static_cast<bool>(c);
}

bool SmbServer::add_user(std::string* failure) {
  fs::path log = dir_ / "smbpasswd.log";
  // With -s smbpasswd reads the new password and its repetition from standard input, hence the two
  // equal lines.
  int status = run_with_input({find_program("smbpasswd"), "-c", (dir_ / "smb.conf").string(), "-s", "-a", user_},
                              password_ + "\n" + password_ + "\n", log);
  if (status == 0) return true;
  std::ifstream in(log);
  std::stringstream said;
  said << in.rdbuf();
  *failure = "smbpasswd -a " + user_ + " failed: " + said.str();
  return false;
}

bool SmbServer::launch(const std::string& small_share, std::string* failure) {
  std::vector<std::string> argv = {find_program("smbd"), "-F", "--no-process-group", "-s",
                                   (dir_ / "smb.conf").string()};
  if (!smbd_env_.empty()) {
    // The variables go in first and env in front of them, giving "env NAME=VALUE smbd -F ...".
    // This happens before the unshare wrapping, so the variables reach smbd but not the shell that
    // mounts the RAM disk.
    argv.insert(argv.begin(), smbd_env_.begin(), smbd_env_.end());
    argv.insert(argv.begin(), find_program("env"));
  }
  if (!small_share.empty()) {
    // In the shell's script "$0" is the folder to mount on and "$@" the server's command line.
    // Each wrapper replaces itself by exec, so pid_ ends up being smbd's own PID. Private
    // propagation keeps the mount out of the test's view, which is why share_dir() goes through
    // /proc.
    std::vector<std::string> wrap = {find_program("unshare"),
                                     "-m",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "mount -t tmpfs -o size=" + small_share + " tmpfs \"$0\" && exec \"$@\"",
                                     (dir_ / "small").string()};
    argv.insert(argv.begin(), wrap.begin(), wrap.end());
  }
  int in[2];
  // smbd must not inherit the write end, or its standard input would stay open after the test has
  // gone.
  if (pipe2(in, O_CLOEXEC) != 0) {
    *failure = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  fs::remove(dir_ / "smbd.log");
  pid_ = spawn(argv, in[0], dir_ / "smbd.out");
  stdin_pipe_ = in[1];
  auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (steady_clock::now() < deadline) {
    if (listening()) return true;
    int st;
    // The child ended before it listened and has now been collected. Forgetting its PID keeps
    // stop() from signalling a number that may be reused.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::string said = logs();
  stop();
  if (!small_share.empty() && said.find("mount") != std::string::npos) {
    // A RAM disk in a mount namespace of its own needs privileges a container may lack.
    *failure = "the small share's RAM disk cannot be mounted:\n" + said;
  } else {
    *failure = "smbd did not start:\n" + said;
  }
  return false;
}

// Whether smbd itself (not another process that took the port) listens on it.
bool SmbServer::listening() const {
  // Matches two views of the kernel: the inodes of sockets listening on the port, and the
  // descriptors of pid_, whose links read like "socket:[12345]". A trial connection could not tell
  // whose socket answered.
  std::vector<std::string> inodes = listening_inodes(port_);
  if (inodes.empty()) return false;
  std::string fd_dir = "/proc/" + std::to_string(pid_) + "/fd";
  bool ours = false;
  if (DIR* d = opendir(fd_dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      char target[64] = {};
      std::string link = fd_dir + "/" + e->d_name;
      // readlink writes no terminator; the zeroed buffer and the byte held back supply it. "." and
      // ".." are not links, so they fail here and are skipped.
      if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
      for (const std::string& inode : inodes) {
        if (std::string(target) == "socket:[" + inode + "]") ours = true;
      }
    }
    closedir(d);
  }
  return ours;
}

// Stays true while a connection's process lives on, even if the main smbd has ended.
bool SmbServer::running() const { return pid_ > 0 && group_alive(pid_); }

void SmbServer::pause() {
  // The negative number addresses the whole group. The guard matters because with pid_ at -1 the
  // signal would go to process 1.
  if (pid_ > 0) kill(-pid_, SIGSTOP);
}

void SmbServer::resume() {
  if (pid_ > 0) kill(-pid_, SIGCONT);
}

void SmbServer::stop() {
  if (pid_ > 0) {
    // A stopped process does not act on SIGTERM until it is continued.
    resume();
    kill(pid_, SIGTERM);
    auto deadline = steady_clock::now() + std::chrono::seconds(10);
    int st;
    // This wait and the one for the rest of the group share a single deadline of ten seconds.
    while (waitpid(pid_, &st, WNOHANG) == 0 && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    while (group_alive(pid_) && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    // Called after an orderly end too, since it is what sets pid_ back to -1.
    kill_now();
  }
  if (stdin_pipe_ >= 0) close(stdin_pipe_);
  stdin_pipe_ = -1;
}

void SmbServer::kill_now() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  // The child creates its group itself, so just after the fork the group may not exist yet; the
  // signal to the PID alone covers that moment.
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  auto deadline = steady_clock::now() + std::chrono::seconds(10);
  // waitpid collects only the test's own child. The connections' processes are watched through
  // /proc and signalled again until none is left or the time is up.
  while (group_alive(pid_) && steady_clock::now() < deadline) {
    kill(-pid_, SIGKILL);
    std::this_thread::sleep_for(milliseconds(10));
  }
  pid_ = -1;
}

std::string SmbServer::url(const std::string& share, const std::string& path) const {
  return "smb://127.0.0.1:" + std::to_string(port_) + "/" + share + path;
}

fs::path SmbServer::share_dir(const std::string& share) const {
  if (share == "small" || share == "roomy") {
    // relative_path() drops the leading slash, because joining an absolute path would replace the
    // left side. With PID 812 and /tmp/x this gives /proc/812/root/tmp/x/small, valid only while
    // the server runs.
    return fs::path("/proc/" + std::to_string(pid_) + "/root") / (dir_ / "small").relative_path();
  }
  return dir_ / share;
}

fs::path SmbServer::write_auth_file(const std::string& name, const std::string& lines, unsigned mode) const {
  fs::path path = dir_ / name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << lines;
  }
  // Set after the contents are written and closed, and by chmod, so the mode is exact whatever the
  // umask.
  chmod(path.c_str(), mode);
  return path;
}

std::string SmbServer::logs() const {
  std::string text;
  // smbd.out holds what the wrappers and smbd print, including mount's errors that launch() looks
  // for. A file that does not exist yet adds only its heading.
  for (const char* name : {"smbd.out", "smbd.log"}) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    text += std::string("--- ") + name + ":\n" + s.str();
  }
  return text;
}

}  // namespace e2e

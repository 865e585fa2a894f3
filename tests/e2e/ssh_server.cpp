// An SSH server of the test's own (ssh_server.h).
#include "tests/e2e/ssh_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/ports.h"
#include "tests/e2e/term.h"

namespace e2e {

namespace fs = std::filesystem;

// The parent gets fork's own result, so -1 means no child was made. A program that cannot be
// executed still yields a PID and shows up later as exit status 127. The caller has to reap the
// child.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The death signal survives the exec but is not inherited by what the child forks, so deeper
  // processes need kill_tree.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setpgid(0, 0);
  // An ignored signal stays ignored across exec, so the default is put back for the new program.
  signal(SIGPIPE, SIG_DFL);
  int in = open("/dev/null", O_RDONLY);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in >= 0) dup2(in, 0);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  execvp(args[0], args.data());
  // _exit skips the exit handlers and stdio buffers copied from the test process, which would
  // otherwise run or be flushed twice.
  _exit(127);
}

// Death by a signal gives -1, the same as a failed fork; a program that could not be executed
// gives 127.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = spawn(argv, log);
  if (pid < 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// waitpid returns 0 only while the child runs. The call that first sees it ended also reaps it,
// and later calls get -1, so the answer stays false. The test for a positive PID matters because 0
// and -1 would match other children.
bool child_running(pid_t pid) {
  int st;
  return pid > 0 && waitpid(pid, &st, WNOHANG) == 0;
}

namespace {

// The parent of a process and whether it is still alive (not gone, not a zombie).
bool read_stat(pid_t pid, pid_t* ppid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  std::size_t close = line.rfind(')');  // the command name may hold blanks and brackets
  if (close == std::string::npos) return false;
  // For "42 (a) b) S 7 ..." the rest is " S 7 ...", which gives state S and parent 7.
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long parent = 0;
  rest >> state >> parent;
  *ppid = static_cast<pid_t>(parent);
  return state != 'Z' && state != 'X';
}

}  // namespace

// Unlike child_running this works for processes that are not our children, and it reaps nothing.
bool alive(pid_t pid) {
  pid_t ppid;
  return read_stat(pid, &ppid);
}

// Takes one snapshot of /proc, then walks it breadth first. With root 10 and the pairs (11,10) and
// (12,11), found grows from {10} to {10,11} to {10,11,12}, and {11,12} is returned. A process
// whose parent has died has a new parent and is no longer found.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> procs;  // pid, parent
  if (DIR* d = opendir("/proc")) {
    while (const dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      pid_t ppid;
      if (end != e->d_name && *end == '\0' && read_stat(static_cast<pid_t>(pid), &ppid)) {
        procs.emplace_back(static_cast<pid_t>(pid), ppid);
      }
    }
    closedir(d);
  }
  std::vector<pid_t> found{root};
  // An index, not an iterator, because found grows during the loop and may reallocate.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, ppid] : procs) {
      if (ppid == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

void kill_tree(pid_t root) {
  std::vector<pid_t> killed;
  // Repeated because a process may fork between the snapshot and its kill.
  for (int round = 0; round < 20; ++round) {
    // The descendants are listed before the root is killed: once it dies its children get another
    // parent and can't be traced back to it.
    std::vector<pid_t> kids = descendants(root);
    if (!child_running(root) && kids.empty()) break;
    kill(root, SIGKILL);
    for (pid_t p : kids) kill(p, SIGKILL);
    killed.insert(killed.end(), kids.begin(), kids.end());
    std::this_thread::sleep_for(milliseconds(20));
  }
  int st;
  // Reaps the root if the loop has not; if it has, this returns at once with an error that doesn't
  // matter.
  waitpid(root, &st, 0);
  // The others are not our children, so they are polled through /proc. The ten seconds are shared
  // by all of them, and after that the function returns regardless.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (pid_t p : killed) {
    while (alive(p) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  }
}

std::string find_program(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // Added last so that PATH wins; sshd usually sits in an sbin folder that an ordinary user's PATH
  // lacks.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool small_disk_permitted() {
  // Tried once per test process and remembered. The probe's mount vanishes with its namespace when
  // sh ends.
  static const bool permitted = [] {
    TempDir probe;
    return run({"unshare", "-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"",
                probe.path().string()},
               probe / "log") == 0;
  }();
  return permitted;
}

// A file that can't be read counts as empty, so a log can be polled before it exists.
std::string read_text(const fs::path& p) { return read_file(p).value_or(""); }

// ---- the server ------------------------------------------------------------------------

std::string SshServer::missing_tools() {
  struct Tool {
    const char* name;
    const char* package;
  };
  for (Tool t : {Tool{"sshd", "openssh-server"}, Tool{"ssh-keygen", "openssh-client"}, Tool{"ssh", "openssh-client"}}) {
    if (find_program(t.name).empty()) return std::string(t.name) + " is not installed (Debian package " + t.package + ")";
  }
  return {};
}

bool SshServer::start(const SshServerOptions& options, std::string* failure) {
  fs::create_directories(exported_);
  // Only user_key goes into authorized_keys below; other_key exists to be refused.
  for (const char* key : {"host_key", "user_key", "other_key"}) {
    if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "bravel-test", "-f", (dir_ / key).string()},
            dir_ / "keygen.log") != 0) {
      *failure = "ssh-keygen failed: " + read_text(dir_ / "keygen.log");
      return false;
    }
  }
  fs::copy_file(dir_ / "user_key.pub", dir_ / "authorized_keys");
  // A privileged sshd wants its privilege separation folder, which only the system's
  // own service would otherwise have made.
  if (geteuid() == 0) fs::create_directories("/run/sshd");

  const passwd* pw = getpwuid(geteuid());
  user_ = pw != nullptr ? pw->pw_name : "root";
  tmpfs_size_ = options.tmpfs_size;
  for (int attempt = 0; attempt < 5 && sshd_ <= 0; ++attempt) {
    port_ = free_loopback_port();
    if (port_ <= 0) break;
    if (!start_server(options, failure)) {
      // Another process took the port between the probe and sshd's bind: try another.
      if (read_text(sshd_log_).find("Address already in use") != std::string::npos) continue;
      return false;
    }
  }
  if (sshd_ <= 0) {
    // After lost port races *failure already holds the last attempt's log. That text also remains
    // when a later attempt succeeds, so only the return value tells success.
    if (failure->empty()) *failure = "no free loopback port for sshd";
    return false;
  }
  return true;
}

void SshServer::stop() {
  if (sshd_ > 0) kill_tree(sshd_);
  // Makes a second call do nothing, so a PID that has since been reused is not killed.
  sshd_ = -1;
}

fs::path SshServer::exported_as_served() const {
  if (tmpfs_size_.empty() || sshd_ <= 0) return exported_;
  // The /proc root link leads into the server's mount namespace. relative_path drops the leading
  // slash, since joining an absolute path would discard the /proc part.
  return fs::path("/proc/" + std::to_string(sshd_) + "/root") / exported_.relative_path();
}

std::string SshServer::known_hosts_line() const {
  std::string pub = read_text(dir_ / "host_key.pub");
  pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1));  // type and key, no comment
  // known_hosts writes a host on a port other than 22 as [host]:port.
  return "[127.0.0.1]:" + std::to_string(port_) + " " + pub + "\n";
}

fs::path SshServer::client_config(const std::string& name, bool know_host, const fs::path& key,
                                  const std::string& extra) const {
  const fs::path known = dir_ / (name + ".known_hosts");
  {
    std::ofstream k(known);
    // Without the line the file is left empty, and strict checking then refuses the server instead
    // of asking.
    if (know_host) k << known_hosts_line();
  }
  const fs::path config = dir_ / (name + ".config");
  std::ofstream c(config);
  // ssh keeps the first value it reads for an option, so extra, coming last, can add settings but
  // not override these.
  c << "Host bravel-test\n"
    << "  HostName 127.0.0.1\n"
    << "  Port " << port_ << "\n"
    << "  User " << user_ << "\n"
    << "  IdentityFile " << (key.empty() ? user_key() : key).string() << "\n"
    << "  IdentitiesOnly yes\n"
    << "  IdentityAgent none\n"
    << "  UserKnownHostsFile " << known.string() << "\n"
    << "  GlobalKnownHostsFile /dev/null\n"
    << "  StrictHostKeyChecking yes\n"
    << "  UpdateHostKeys no\n"
    << "  ConnectTimeout 10\n"
    << extra;
  return config;
}

// sshd.out holds what went to the standard outputs, such as a failed mount's message, which never
// reaches sshd's own log.
std::string SshServer::logs() const { return "--- sshd:\n" + read_text(sshd_log_) + read_text(dir_ / "sshd.out"); }

bool SshServer::start_server(const SshServerOptions& options, std::string* failure) {
  fs::path config = dir_ / "sshd_config";
  {
    // The inner block closes the stream, so the config is complete on disk before sshd reads it.
    std::ofstream c(config);
    c << "ListenAddress 127.0.0.1\n"
      << "Port " << port_ << "\n"
      << "HostKey " << (dir_ / "host_key").string() << "\n"
      << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
      << "AuthenticationMethods publickey\n"
      << "PubkeyAuthentication yes\n"
      << "PasswordAuthentication no\n"
      << "KbdInteractiveAuthentication no\n"
      << "HostbasedAuthentication no\n"
      << "UsePAM no\n"
      << "PermitRootLogin prohibit-password\n"
      << "AllowUsers " << user_ << "\n"
      // The scratch folder belongs to the test, not to a home with the usual modes.
      << "StrictModes no\n"
      << "PidFile none\n"
      << "AllowTcpForwarding no\n"
      << "X11Forwarding no\n"
      << "PermitTTY no\n"
      << "Subsystem sftp " << options.subsystem << "\n"
      << "ForceCommand " << options.subsystem << "\n";
  }
  // -D keeps sshd in the foreground, so the spawned PID is the listener's; -E names the log polled
  // below.
  std::vector<std::string> argv = {find_program("sshd"), "-D", "-f", config.string(), "-E", sshd_log_.string()};
  if (!options.tmpfs_size.empty()) {
    // sh takes the exported folder as $0 and the sshd command as "$@". Each step execs the next,
    // so the PID stays the same and sshd_ still names the listener.
    std::vector<std::string> wrap = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                     "mount -t tmpfs -o size=" + options.tmpfs_size + " tmpfs \"$0\" && exec \"$@\"",
                                     exported_.string()};
    argv.insert(argv.begin(), wrap.begin(), wrap.end());
  }
  // A log left by an earlier attempt would make start() see its "Address already in use" again.
  fs::remove(sshd_log_);
  sshd_ = spawn(argv, dir_ / "sshd.out");
  auto deadline = Clock::now() + std::chrono::seconds(10);
  const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_);
  while (Clock::now() < deadline) {
    if (read_text(sshd_log_).find(ready) != std::string::npos) return true;
    if (!child_running(sshd_)) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  kill_tree(sshd_);
  // start() tries another port only while sshd_ is not positive.
  sshd_ = -1;
  *failure = "sshd did not start:\n" + logs();
  return false;
}

}  // namespace e2e

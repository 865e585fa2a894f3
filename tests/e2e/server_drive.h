// A drive letter on an SFTP server, for the end-to-end tests: OpenSSH's sftp-server run
// on the program's pipes by a small script that BRAVEL_SSH names, serving a folder of the
// Term's scratch folder. The script notes its PID (the process group of everything it
// runs) and the arguments the program gave it, and can put in front of the server a
// RAM disk of its own (a mount namespace with a tmpfs on the folder) or the test relay
// (tests/dos/sftp_relay.cpp: replies cut short, or held back at a point of a transfer).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/file_checks.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

namespace e2e {

inline constexpr char kSftpServer[] = "/usr/lib/openssh/sftp-server";

// Fields in this order for designated initialisers, each with a default member
// initialiser.
struct ServerDriveOptions {
  std::string relay{};        // empty, "short", "hold=N" or "hold-all=N"
  std::string server_args{};  // further arguments of sftp-server ("-P statvfs")
  std::string tmpfs_size{};   // a RAM disk of this size on the folder, in the server's view
  char letter = 'F';          // the drive on the server
  std::string as_user{};      // the server runs as this user (needs root)
};

// Whether every process of the group has ended (the group has no member left).
inline bool group_gone(pid_t pgid) {
  DIR* d = opendir("/proc");
  if (d == nullptr) return true;
  bool gone = true;
  while (const dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0;
    rest >> state >> parent >> group;
    if (group == pgid && state != 'Z' && state != 'X') gone = false;
  }
  closedir(d);
  return gone;
}

class ServerDrive {
  // First: the folders below are made from it.
  ServerDriveOptions o_;
  std::filesystem::path dir_;

 public:
  ServerDrive(const Term& t, ServerDriveOptions o = {}) : o_(std::move(o)), dir_(t.dir()) {
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(c);
    std::string server = std::string(kSftpServer) + " -e " + o_.server_args;
    if (!o_.as_user.empty()) {
      server = "setpriv --reuid=" + o_.as_user + " --regid=nogroup --clear-groups " + server;
    }
    if (!o_.relay.empty()) server = std::string(SFTP_RELAY) + " " + o_.relay + " " + server;
    if (!o_.tmpfs_size.empty()) {
      server = "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=" + o_.tmpfs_size +
               " tmpfs \"$0\" && exec \"$@\"' " + folder.string() + " " + server;
    }
    std::ofstream s(script);
    s << "#!/bin/sh\n"
      << "echo $$ >" << (dir_ / "ssh.pid").string() << "\n"
      << "printf '%s\\n' \"$@\" >" << (dir_ / "ssh.args").string() << "\n"
      << "exec " << server << " 2>>" << (dir_ / "server.log").string() << "\n";
    s.close();
    ::chmod(script.c_str(), 0755);
  }

  static bool present() { return ::access(kSftpServer, X_OK) == 0; }
  static const char* missing() { return "no SFTP server: /usr/lib/openssh/sftp-server is missing (openssh-sftp-server)"; }

  // The served folder and the local drive C:.
  const std::filesystem::path folder = dir_ / "server";
  const std::filesystem::path c = dir_ / "c";
  const std::filesystem::path script = dir_ / "fake-ssh";

  std::string value() const { return "sftp://bravel-test" + folder.string(); }
  // BRAVEL_SSH, the server drive and C:.
  Options options(Options base = {}) const {
    base.env["BRAVEL_SSH"] = script.string();
    base.env[std::string("BRAVEL_DRIVE_") + o_.letter] = value();
    if (o_.letter != 'C') base.env["BRAVEL_DRIVE_C"] = c.string();
    return base;
  }

  // The script's PID, which is the group of all it runs; -1 before it has run.
  pid_t server_group() const {
    std::ifstream in(dir_ / "ssh.pid");
    long pid = -1;
    in >> pid;
    return static_cast<pid_t>(pid);
  }
  bool started() const { return std::filesystem::exists(dir_ / "ssh.pid"); }
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "ssh.args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The folder as the server sees it: through its mount namespace behind a RAM disk.
  std::filesystem::path served() const {
    if (o_.tmpfs_size.empty()) return folder;
    return std::filesystem::path("/proc/" + std::to_string(server_group()) + "/root") / folder.relative_path();
  }
  // The server goes away at once, it and the relay before it.
  void kill_server() const {
    if (server_group() > 0) ::kill(-server_group(), SIGKILL);
  }
  // The relay hands on what it held back.
  void release() const {
    if (server_group() > 0) ::kill(server_group(), SIGUSR1);
  }
  std::string log() const { return "--- server:\n" + read_file(dir_ / "server.log").value_or(""); }

  // The names in the served folder that are hidden temporary files.
  std::vector<std::string> hidden_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(served(), ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(".bravel-", 0) == 0) out.push_back(n);
    }
    return out;
  }
};

// Whether the program is waiting on its connection (poll of the connection and its
// wake-up, three descriptors), with no time limit (wait_limited false) or with one, as it
// does while it tidies up after an interruption.
inline bool waiting_on_server(pid_t pid, bool limited = false) {
  auto text = current_syscall(pid);
  if (!text || !call_is(*text, {kSysPoll})) return false;
  std::istringstream f(*text);
  std::string nr, fds, nfds, timeout;
  f >> nr >> fds >> nfds >> timeout;
  if (std::strtoul(nfds.c_str(), nullptr, 16) != 3) return false;
  const bool forever = timeout == "0xffffffffffffffff" || timeout == "0xffffffff";
  return limited ? !forever : forever;
}

}  // namespace e2e

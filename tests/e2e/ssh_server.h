// An SSH server of the test's own: sshd in the foreground on 127.0.0.1 and a free port,
// with its own host key, config and authorised key (made by ssh-keygen in a scratch
// folder), exporting one folder over SFTP. Clients reach it through an ssh config the
// fixture writes (Host bravel-test), with the known hosts and key it chooses.
//
// Whatever happens, stop() (and the destructor) kills sshd and every session process it
// forked.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/scratch.h"

namespace e2e {

// ---- processes of the test's own --------------------------------------------------------

// Starts argv (argv[0] searched in PATH) in a process group of its own, with standard
// input from /dev/null and both outputs appended to log. It dies with the test.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log);
// Runs argv to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::filesystem::path& log);
// Whether a child of ours is still running; reaps it once it has ended.
bool child_running(pid_t pid);
// Whether a process is alive (not gone, not a zombie).
bool alive(pid_t pid);
// Every living process below root.
std::vector<pid_t> descendants(pid_t root);
// SIGKILL to a child of ours and everything it forked, and waits until all are gone.
void kill_tree(pid_t root);
// The program's path in PATH (and the sbin folders), or empty.
std::string find_program(const std::string& name);
// Whether a tmpfs can be mounted in a private mount namespace (unshare -m, mount).
bool small_disk_permitted();
std::string read_text(const std::filesystem::path& p);

// ---- the server ------------------------------------------------------------------------

struct SshServerOptions {
  // When not empty, the exported folder is a RAM disk of this size in the server's own
  // mount namespace (its free space small and known).
  std::string tmpfs_size;
  // The command of the sftp subsystem: internal-sftp, or a program such as
  // "/usr/lib/openssh/sftp-server -P posix-rename,statvfs,fsync".
  std::string subsystem = "internal-sftp";
};

class SshServer {
 public:
  SshServer() = default;
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;
  ~SshServer() { stop(); }

  // Why the tools are missing (sshd, ssh, ssh-keygen), or empty when they are there.
  static std::string missing_tools();

  // False with *failure set when it cannot be brought up.
  bool start(const SshServerOptions& options, std::string* failure);
  // Kills the server: the listener and every session it forked. Safe to call twice.
  void stop();
  pid_t pid() const { return sshd_; }

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  // The folder the server exports, as the test sees it (empty behind a RAM disk: see
  // exported_as_served).
  const std::filesystem::path& exported() const { return exported_; }
  // The exported folder as the server sees it (its RAM disk included), while it runs.
  std::filesystem::path exported_as_served() const;
  const std::filesystem::path& dir() const { return dir_; }
  // The client's key that the server takes, and the server's public host key line.
  std::filesystem::path user_key() const { return dir_ / "user_key"; }
  std::string known_hosts_line() const;

  // An ssh config for "Host bravel-test" (127.0.0.1 on the port, the test's user) with
  // the known hosts (the server's key when know_host, else none) and the given key (the
  // accepted one when empty), nothing else from the user's own files, and extra lines.
  // Returns its path.
  std::filesystem::path client_config(const std::string& name, bool know_host = true,
                                      const std::filesystem::path& key = {}, const std::string& extra = "") const;

  std::string logs() const;

 private:
  bool start_server(const SshServerOptions& options, std::string* failure);

  TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
  std::filesystem::path exported_ = dir_ / "export";
  std::filesystem::path sshd_log_ = dir_ / "sshd.log";
  std::string user_;
  std::string tmpfs_size_;
  int port_ = -1;
  pid_t sshd_ = -1;
};

}  // namespace e2e

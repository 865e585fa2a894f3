// A Samba server of the test's own: smbd in the foreground on 127.0.0.1 and a free port,
// its state, lock, cache and private folders in the test's temporary folder, serving
//   guest   a share anyone may use without a password;
//   user    a share for the test's account alone, whose password smbpasswd -a set;
//   single  a share for a guest that takes one connection at a time;
//   small   (when asked for) a share on a RAM disk of a given size, for a guest too;
//   roomy   with it, the same RAM disk as a server shows it that claims a terabyte free.
// smbd's standard input is a pipe the fixture keeps open (in the foreground smbd ends
// when its standard input closes, so it cannot outlive the test); it is stopped by its
// PID, together with the processes it forked for each connection.
//
// smbd must run as root to become the user who logs in: elsewhere start() says why it
// cannot, for the test to skip.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/scratch.h"

namespace e2e {

class SmbServer {
 public:
  SmbServer() = default;
  SmbServer(const SmbServer&) = delete;
  SmbServer& operator=(const SmbServer&) = delete;
  ~SmbServer() { stop(); }

  // small_share: when not empty, the size of the RAM disk behind the share "small"
  // ("1m", "64k"), mounted in a mount namespace of the server's own. Returns false with
  // *skip (what this machine lacks) or *failure (what went wrong).
  bool start(const std::string& small_share, std::string* skip, std::string* failure);
  // Variables ("NAME=VALUE") added to smbd's environment, before start (the fault
  // library loaded into the server, tests/faults/fault_env.h).
  void set_smbd_environment(std::vector<std::string> vars) { smbd_env_ = std::move(vars); }

  // Ends the server as an administrator would: SIGTERM to its PID, then waits until it
  // and every connection's process are gone (SIGKILL for those left after 10 s).
  void stop();
  // The server going away at once: SIGKILL to it and every connection's process.
  void kill_now();
  // A server that stops answering, and one that answers again: SIGSTOP and SIGCONT to
  // it and every connection's process (stop() resumes it first).
  void pause();
  void resume();
  bool running() const;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The test account (the user running the tests) and the password its share takes.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // "smb://127.0.0.1:PORT/share" followed by path (which starts with "/" when given).
  std::string url(const std::string& share, const std::string& path = "") const;
  // The folder behind a share as the test sees it; "small" and "roomy" through the
  // server's own view of the file system (/proc/PID/root), where its RAM disk is mounted.
  std::filesystem::path share_dir(const std::string& share) const;

  // Writes an authentication file in smbclient's format with these lines, with the mode.
  std::filesystem::path write_auth_file(const std::string& name, const std::string& lines, unsigned mode) const;

  // What smbd wrote to its logs, for a failing test's message.
  std::string logs() const;

 private:
  bool write_config(const std::string& small_share, std::string* failure);
  bool add_user(std::string* failure);
  bool launch(const std::string& small_share, std::string* failure);
  bool listening() const;

  TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
  std::string user_;
  std::string password_;
  int port_ = -1;
  pid_t pid_ = -1;
  int stdin_pipe_ = -1;  // the write end of smbd's standard input
  std::vector<std::string> smbd_env_;
};

}  // namespace e2e

// Opening, sharing and ending the connections of server drives (sftp_connection.h).
#include "platform/dos/sftp_connection.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/dos/ssh_command.h"
#include "platform/dos/ssh_link.h"
#include "platform/dos/undo.h"

namespace dos {

namespace {

// Requests of up to 256 KiB (OpenSSH's server takes 255 KiB: limits@openssh.com says so),
// sixteen reads in flight (4 MiB, enough to keep a link of 20 ms busy at what ssh can
// encrypt) and 64 writes, as OpenSSH's sftp keeps: over 20 ms an upload with sixteen
// took 1.2 times sftp's put, with 64 about as long (bench/README.md). A write in flight
// costs no memory here: its bytes are in the pipe to ssh before write returns.
constexpr sftp::transfer_shape drive_shape{262144, 262144, 16, 64};

// ssh -G answers at once: it reads its config and connects nowhere.
constexpr int query_ms = 10000;
// A session's end: ssh closes the channel and waits for the server's word.
constexpr int end_grace_ms = 3000;

// The handler's action while a connection is open: its command is ended with the program.
void end_command_at_once(const void* arg) { kill_link(static_cast<const sftp_connection*>(arg)->pid); }

bool same_server(const sftp_location& a, const sftp_location& b) {
  return a.user == b.user && a.host == b.host && a.port == b.port;
}

struct known {
  sftp_location where;
  sftp_connection connection;
  known(const sftp_location& w, int number) : where(w), connection(w, number) {}
};

// A deque keeps every connection at its address while more are added.
std::deque<known>& connections() {
  static std::deque<known> all;
  return all;
}

}  // namespace

bool sftp_connection::ready() {
  if (!tried_) {
    tried_ = true;
    if (!open()) {
      errno = EIO;
      return false;
    }
  }
  if (ended_ || !s_.usable()) {
    errno = EIO;
    return false;
  }
  return true;
}

bool sftp_connection::open() {
  std::vector<std::string> argv;
  keep_alive alive;
  const char* own = std::getenv("BRAVEL_SSH");
  if (own != nullptr && own[0] != '\0') {
    std::string why;
    if (!split_words(own, argv, why)) {
      reason_ = "BRAVEL_SSH: " + why;
      return false;
    }
    if (argv.empty()) argv.push_back("ssh");
  } else {
    argv.push_back("ssh");
    std::vector<std::string> query = argv;
    for (const std::string& a : ssh_arguments(where_, alive, true)) query.push_back(a);
    std::string said;
    // A config ssh cannot read fails here and again, with its reason, at the connection.
    if (run_for_output(query, said, query_ms)) alive = read_keep_alive(said);
  }
  for (const std::string& a : ssh_arguments(where_, alive, false)) argv.push_back(a);

  ssh_link link;
  if (!start_link(argv, link)) {
    reason_ = argv[0] + ": cannot be started";
    return false;
  }
  pid = link.pid;
  undo_slot_ = undo_add_action(end_command_at_once, this);
  if (!s_.start(link, drive_shape)) {
    reason_ = s_.reason();
    end();
    return false;
  }
  return true;
}

const char* sftp_connection::reason() const {
  if (!reason_.empty()) return reason_.c_str();
  if (tried_ && !s_.usable() && !s_.reason().empty()) return s_.reason().c_str();
  return nullptr;
}

const std::string& sftp_connection::home() {
  if (!home_asked_ && ready()) {
    home_asked_ = true;
    if (s_.realpath(".", home_) != 0) home_.clear();
  }
  return home_;
}

void sftp_connection::end() {
  if (ended_) return;
  ended_ = true;
  s_.end(end_grace_ms);
  undo_drop_action(undo_slot_);
  undo_slot_ = -1;
  pid = -1;
}

sftp_connection& connection_to(const sftp_location& where) {
  for (known& k : connections()) {
    if (same_server(k.where, where)) return k.connection;
  }
  const int number = static_cast<int>(connections().size()) + 1;
  return connections().emplace_back(where, number).connection;
}

void end_connections() {
  for (known& k : connections()) k.connection.end();
}

}  // namespace dos

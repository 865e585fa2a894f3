// The connection of server drives: one per server (user, host and port) per run, opened
// when a drive on it is first used and shared by every drive on the same server, ended
// and waited for before the program ends.
//
// It is carried by ssh, started as
//   ssh -x -a -T -o BatchMode=yes -o ClearAllForwardings=yes [keep-alive] [-l USER]
//       [-p PORT] -s -- HOST sftp
// so that the user's config, agent and known hosts apply as for ssh itself and no
// question can break into the screen. The keep-alive (-o ServerAliveInterval=15,
// -o ServerAliveCountMax=3) is added where ssh -G, asked with the same options and host,
// says 0, and -o ConnectTimeout=30 where it says none: a server that takes the
// connection and never answers ends the run too. BRAVEL_SSH, when set, is the command in
// ssh's place, split into words with the shell's quoting rules (no shell runs): it is
// asked nothing else, and all three options are given to it.
#pragma once

#include <string>

#include "platform/dos/sftp_session.h"
#include "platform/dos/sftp_url.h"

namespace dos {

class sftp_connection {
 public:
  sftp_connection(const sftp_location& where, int number) : where_(where), number_(number) {}
  sftp_connection(const sftp_connection&) = delete;
  sftp_connection& operator=(const sftp_connection&) = delete;

  // Opens the connection at the first call. False once it could not be opened or has
  // failed since: then errno is EIO and reason() says why.
  bool ready();
  sftp::session& session() { return s_; }
  // Why the connection could not be used (ssh's last line on its standard error, or a
  // fault in what the server sent); null while it works.
  const char* reason() const;
  // The login folder on the server, asked once; empty when it cannot be.
  const std::string& home();
  // A number of its own, for the keys of its folders' listings.
  int number() const { return number_; }
  // Closes it and waits for the command that carried it. Safe to call twice.
  void end();

  // For a signal handler: the command's process, to end at once.
  volatile pid_t pid = -1;

 private:
  bool open();

  sftp_location where_;
  sftp::session s_;
  bool tried_ = false;
  bool ended_ = false;
  std::string reason_;
  std::string home_;
  bool home_asked_ = false;
  int undo_slot_ = -1;
  int number_ = 0;
};

// The connection to the server of where, made (not yet opened) at the first question.
sftp_connection& connection_to(const sftp_location& where);
// Ends every connection made (sftp_connection::end).
void end_connections();

}  // namespace dos

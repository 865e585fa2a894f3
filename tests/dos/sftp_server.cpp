// OpenSSH's sftp-server on a connection's pipes.
#include "tests/dos/sftp_server.h"

#include <unistd.h>

namespace dostest {

bool sftp_server_present() { return ::access(sftp_server_program, X_OK) == 0; }

std::string sftp_server_missing() {
  return std::string("no SFTP server: ") + sftp_server_program + " is missing (Debian package openssh-sftp-server)";
}

bool start_sftp_server(const std::vector<std::string>& args, dos::ssh_link& link) {
  std::vector<std::string> argv = {sftp_server_program, "-e"};
  argv.insert(argv.end(), args.begin(), args.end());
  return dos::start_link(argv, link);
}

bool start_sftp_server_as_nobody(dos::ssh_link& link) {
  return dos::start_link({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sftp_server_program, "-e"},
                         link);
}

}  // namespace dostest

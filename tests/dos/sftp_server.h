// OpenSSH's sftp-server run directly on a connection's pipes, for the DOS layer's tests.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/ssh_link.h"

namespace dostest {

// Where OpenSSH's server program is (Debian package openssh-sftp-server).
constexpr const char* sftp_server_program = "/usr/lib/openssh/sftp-server";

bool sftp_server_present();
// Why the tests that need it skip.
std::string sftp_server_missing();

// Starts the server with its log on standard error and the given further arguments.
bool start_sftp_server(const std::vector<std::string>& args, dos::ssh_link& link);
// The same, as the user nobody (for the tests of permissions; needs root).
bool start_sftp_server_as_nobody(dos::ssh_link& link);

}  // namespace dostest

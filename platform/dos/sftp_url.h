// A drive on an SSH server: the value sftp://[user@]host[:port]/path of BRAVEL_DRIVE_X.
#pragma once

#include <string>
#include <string_view>

namespace dos {

struct sftp_location {
  std::string user;  // empty: ssh's own choice (its config, then the local user)
  std::string host;  // a name or address, an IPv6 address without its brackets
  int port = 0;      // 0: ssh's own choice
  // The drive's folder on the server: absolute, or below the login folder when
  // from_home (then empty for the login folder itself). No trailing slash except "/".
  std::string path;
  bool from_home = false;
};

// True when the value asks for a server drive at all (it starts with "sftp://" in any
// letter case); anything else is a host folder.
bool is_sftp_value(std::string_view value);

// Reads a value that is_sftp_value accepted. Percent-escapes are decoded in the user,
// the host and the path. False, with why saying in a few words what is wrong, for a
// malformed value: no host, a bad escape or port, a password, a user or host that could
// be taken for an ssh option or holds blanks or control bytes, a path with a NUL or
// none at all.
bool parse_sftp_value(std::string_view value, sftp_location& out, std::string& why);

// The value as a line about it may quote it: a password given in it (user:password@),
// which parse_sftp_value refuses, shown as "***".
std::string sftp_value_shown(std::string_view value);

}  // namespace dos

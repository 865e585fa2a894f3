// Where an SMB drive stands: the value smb://[domain;][user@]server[:port]/share[/path]
// of a BRAVEL_DRIVE_X variable, read into its parts, and the URLs libsmbclient is given
// for the names on the drive.
#pragma once

#include <string>

namespace dos {

struct smb_location {
  std::string domain;  // empty: the server's or the credentials file's
  std::string user;    // empty: the credentials file's, or a guest session
  std::string server;  // a host name or address; an IPv6 address without its brackets
  unsigned port = 0;   // 0: the library's own choice (445, then 139)
  std::string share;
  std::string folder;  // the drive's root inside the share: "a/b", or "" for the share's root
};

// Whether text starts with "smb://" (in any letter case): a value meant as an SMB drive,
// well formed or not.
bool is_smb_url(const char* text);

// Reads text into out. Percent-escapes are decoded in every part. Returns false, with
// what is wrong in *why (no secret in it: a URL holding a password is refused without
// repeating it), for a value that is not an SMB location: no share, an empty part, a
// password (user:password@), a port that is not a number from 1 to 65535, a bad escape,
// a control byte, a blank in the server's name, a "." or ".." in the path, a query or
// a fragment, or a name holding "/" or "\".
bool parse_smb_url(const char* text, smb_location& out, std::string* why);

// The URL libsmbclient opens for path, a name under the drive's root ("" for the root
// itself, components separated by "/"): every byte but letters, digits, "-", ".", "_",
// "~" and the separators is percent-escaped, so that no name can be read as the URL's
// syntax. The port is not in it (the session sets it) unless with_port asks for it, as
// in a URL that names the place to a user.
std::string smb_url_for(const smb_location& at, const std::string& path, bool with_port = false);

}  // namespace dos

// How a session on an SMB drive logs in, chosen without a question on the screen: with
// a Kerberos ticket where the user has one; else with the user name and password of the
// file BRAVEL_SMB_AUTH names (smbclient's authentication file: lines "username = ...",
// "password = ...", "domain = ..."); else as a guest. The password stays in this record
// and in the library; it is never written anywhere, and the record wipes it when it goes.
#pragma once

#include <string>

#include "platform/dos/smb_url.h"

namespace dos {

struct smb_login {
  bool kerberos = false;      // a ticket cache is there: Kerberos is tried first
  bool has_password = false;  // the file gave a password (after Kerberos, the fallback)
  char domain[256] = {};      // the URL's, else the file's; empty: the server's own
  char user[256] = {};        // the URL's, else the file's; empty: a guest
  char password[256] = {};

  smb_login() = default;
  smb_login(const smb_login&) = delete;
  smb_login& operator=(const smb_login&) = delete;
  ~smb_login();

  bool guest() const { return !kerberos && !has_password && user[0] == '\0'; }
};

// Whether the user holds a Kerberos ticket cache: KRB5CCNAME naming a file or folder
// that exists (FILE:, DIR: or a plain path) or a cache kept elsewhere (KEYRING:, KCM:,
// ...: the library finds out), else /tmp/krb5cc_UID.
bool kerberos_ticket_cache();

// Reads an authentication file into who. Refused, with why (never any of the file's
// values), when it cannot be opened, is not a regular file, lets its group or others
// read it, is larger than 64 KiB, or holds a value longer than 255 bytes. A user name
// "DOMAIN\user" gives both. The last of a repeated line counts.
bool read_smb_auth_file(const char* path, smb_login& who, std::string* why);

// Chooses how a drive at `at` logs in (see above); the URL's user and domain come before
// the file's. Refused, with why, when BRAVEL_SMB_AUTH names a file that cannot be used,
// or one for another user than the URL names.
bool choose_smb_login(const smb_location& at, smb_login& who, std::string* why);

}  // namespace dos

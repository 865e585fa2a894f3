// An SMB drive's share: where it stands, how it logs in, its one session (opened when
// the drive is first used), and the DOS paths on it found as the server names them.
//
// A path's names are matched without regard to letter case: each is asked for exactly
// first (servers that fold case, as Samba and Windows do, answer that at once), and only
// a name the server does not know makes the program list the folder, at most once per
// folder per run (listing.h), and take the entry that matches in any case. "." and ".."
// stay inside the drive; the blanks that end a name are not part of it. Links are the
// server's business: SMB shows the client files and folders only.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/listing.h"
#include "platform/dos/smb_client.h"
#include "platform/dos/smb_login.h"
#include "platform/dos/smb_url.h"

namespace dos {

class smb_open_file;

// What a DOS path names on a share.
//   error == 0, exists    `path` (under the drive's root, as the server names it) exists;
//                         st is what the server says of it;
//   error == 0, !exists   its folder exists and has no such entry: `path` may be made;
//   error != 0            neither (errno value: ENOENT for a missing folder, ENOTDIR,
//                         EACCES for a refused login, or what the server answered).
// `folder` is the folder that holds the entry, or for an error the deepest folder found;
// `name` the entry's name in it ("" for the drive's root itself).
struct smb_found {
  std::string path;
  std::string folder;
  std::string name;
  bool exists = false;
  struct stat st {};
  int error = 0;
  bool found_absent = false;  // the run's first look found no such entry
};

class smb_share {
 public:
  smb_share(char letter, std::string_view value);
  ~smb_share();
  smb_share(const smb_share&) = delete;
  smb_share& operator=(const smb_share&) = delete;

  char letter() const { return letter_; }
  // False for a value that is no SMB location (the reason says what is wrong).
  bool well_formed() const { return well_formed_; }
  const smb_location& location() const { return at_; }
  const smb_login& login() const { return who_; }

  // The session, opened (and the login chosen) on the first call; null with errno and
  // the reason set when the library or the credentials file cannot be used.
  smb_session* session();
  // Why the drive's last failure happened, when errno alone does not say it; "" if not.
  const std::string& reason() const { return reason_; }
  // Takes the reason for a call that failed with errno err: a refused login or a server
  // that cannot be reached say so in their own words. Returns err, for errno.
  int note_failure(int err);
  // Whether errno err is how the library says the server went away or stopped answering.
  static bool connection_lost(int err);
  // Whether a call has failed as a connection does (the server went away, or stopped
  // answering): the session is of no more use.
  bool broken() const { return broken_; }

  // The run's record of dospath, found on the first question and looked at again
  // (one stat) on later ones. Null (errno set) when the drive cannot be used at all.
  const smb_found* find(const char* dospath);
  // Like find, and the entry's name as the server lists it: the one a copy must keep
  // when it replaces the file (a server that folds case answers any case of it).
  const smb_found* find_listed(const char* dospath);
  // The listing of a folder under the drive's root, listed once per run; null on failure.
  const folder_listing* listing(const std::string& folder);
  // A folder's listing learns of an entry the program made in it.
  void listed_entry(const std::string& folder, const std::string& name);

  // The files open on the session, which must be closed before it.
  void opened(smb_open_file* f) { open_files_.push_back(f); }
  void closed(smb_open_file* f);

  // Ends the session: the files still open are closed, then its connection.
  void end();

 private:
  smb_found* record(const char* dospath);
  void look_again(smb_found& f);
  int walk(std::vector<std::string> names, smb_found& out);

  char letter_;
  std::string value_;  // BRAVEL_DRIVE_X as given, to name the drive in reasons
  bool well_formed_ = false;
  smb_location at_;
  smb_login who_;
  bool chosen_ = false;
  int failed_ = 0;       // errno of a drive that could not be used
  bool broken_ = false;  // a call failed as a connection does
  smb_session* session_ = nullptr;
  std::string reason_;
  std::vector<smb_open_file*> open_files_;
  // A deque keeps every record at its address while more are added.
  std::deque<std::pair<std::string, smb_found>> records_;
};

// The names of a DOS path after its drive, as the drive reads them: separated by "\" or
// "/", the blanks that end each dropped, "." dropped and ".." taking the name before it
// away (never above the root), empty ones skipped.
std::vector<std::string> smb_path_names(const char* dospath);

// a/b joined: "" and "x" give "x".
std::string smb_join(const std::string& folder, const std::string& name);

}  // namespace dos

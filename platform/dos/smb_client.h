// The operations an SMB drive needs, over libsmbclient. The library (and the hundred
// libraries of Samba it brings) is loaded the first time a session opens, not when the
// program starts: most runs use no SMB drive and would pay for it at every start.
//
// A session is one library context for one drive: its server, port and login. The
// library connects on the first call and speaks SMB2 or SMB3, whichever the server
// offers; every call waits for its answer (at most the session's timeout). Paths are
// names under the drive's root, separated by "/", "" for the root itself. Failures give
// -1 (or null) with errno set from the server's status; the library says nothing on the
// screen or on standard error: what it logs is kept in memory, and only the server's
// reason for a refused login is taken from it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/dos/smb_login.h"
#include "platform/dos/smb_url.h"

namespace dos {

struct smb_session;
struct smb_file;

// Whether libsmbclient can be loaded; if not, why (the library is missing, or lacks a
// function this program calls).
bool smb_library_ready(std::string* why);

// A session on `at`, logging in as `who` says; the login record must outlive the session
// (the library asks for it again whenever it connects). Null, with why, when the library
// cannot be loaded or set up. No connection is made yet.
smb_session* smb_open_session(const smb_location& at, const smb_login& who, std::string* why);
// Closes the session's connection and forgets it.
void smb_close_session(smb_session* s);

// How long one call may wait for the server, in milliseconds (the library's default is
// 20000). It counts for the connections made after it: set it before the first call.
void smb_set_timeout(smb_session* s, int milliseconds);

// Cuts the connections of every open session (their sockets are shut down), so that a
// call waiting for a server, however long it would wait, returns at once with an error.
// The sessions are of no use afterwards but to be closed, and the helpers (smb_helper.h)
// are killed. Async-signal-safe: it is what
// an interruption does to wake a copy that waits inside the library, which nothing else
// can wake.
void smb_cut_connections();

// The server's words for the last refused login ("The attempted logon is invalid. ..."),
// as the library logged them, or "" when it logged none.
std::string smb_login_reason();

int smb_stat(smb_session* s, const std::string& path, struct stat* st);

struct smb_entry {
  std::string name;  // as the server has it
  bool folder = false;
};
// The folder's entries, without "." and "..".
int smb_list(smb_session* s, const std::string& folder, std::vector<smb_entry>* out);

// flags as for open(2): O_RDONLY, O_WRONLY, O_RDWR with O_CREAT, O_EXCL, O_TRUNC.
smb_file* smb_open(smb_session* s, const std::string& path, int flags, mode_t mode);
// Creates path, or cuts an existing file to 0 bytes, open for reading and writing.
smb_file* smb_create(smb_session* s, const std::string& path);
// Up to n bytes, as one request or a few; 0 at the end of the file.
long smb_read(smb_file* f, void* buf, std::size_t n);
// All n bytes, or -1.
long smb_write(smb_file* f, const void* buf, std::size_t n);
int smb_fstat(smb_file* f, struct stat* st);
long long smb_seek(smb_file* f, long long offset);
// Cuts or extends the file to size.
int smb_truncate(smb_file* f, long long size);
// A server may report a failed write (a full share) only here.
int smb_close(smb_file* f);

// Renames from onto to. When to exists, the library removes it first and then renames:
// not one step, and it would remove an empty folder too. Callers move an existing target
// aside themselves.
int smb_rename(smb_session* s, const std::string& from, const std::string& to);
int smb_unlink(smb_session* s, const std::string& path);
int smb_mkdir(smb_session* s, const std::string& path);
// Sets or clears the DOS read-only attribute (the only permission SMB gives a client).
int smb_set_read_only(smb_session* s, const std::string& path, bool read_only);

// Room in the file system of a folder, as the server tells it.
struct smb_space {
  unsigned long long unit = 0;       // bytes in one allocation unit
  unsigned long long available = 0;  // units the user may still fill
  unsigned long long total = 0;      // all units
};
// 0 with the figures; 0 with all figures 0 when the server tells nothing; -1 on failure.
int smb_statvfs(smb_session* s, const std::string& folder, smb_space* space);

}  // namespace dos

// Finding what a DOS path on a server drive names, request by request.
//
// As on a host drive (walk.h), the path is walked from the drive's folder one component
// at a time: "." and ".." are applied to the DOS path first (".." never climbs above the
// drive's folder), the blanks that end a component are no part of its name, and each
// component matches an entry in any letter case: the exact name first (one LSTAT), else
// the folder's listing, taken once per run (listing.h). A symbolic link met on the way is
// read and followed only when its target lies inside the drive's folder (as given, or as
// the server's REALPATH names it); the names of its target match exactly. The server can
// still swap a folder for a link between two requests: no client of SFTP can prevent it.
#pragma once

#include <string>

#include "platform/dos/sftp_connection.h"

namespace dos {

// A drive's folder on its server: as the value gives it (below the login folder when it
// begins with ~) and as the server's REALPATH names it.
struct server_root {
  std::string given;
  std::string canonical;
  int error = 0;  // the folder cannot be found (ENOENT) or the connection failed (EIO)
};

// What a path names, as walked_path does on a host drive:
//   error == 0, exists    the entry `name` exists in `folder`; `a` is its LSTAT (never a
//                         link: a link leads to the entry it names);
//   error == 0, !exists   `folder` exists and has no such entry: `name` may be created;
//   error != 0            ENOENT, ENOTDIR, ELOOP, EXDEV (a link out of the drive), EIO
//                         (the connection), or what the server said; `folder` is the
//                         deepest folder reached.
// An empty name means the drive's folder itself.
struct server_entry {
  std::string folder;
  std::string name;
  bool exists = false;
  sftp::attrs a;
  int error = 0;
  bool found_absent = false;  // the run's first look found no such entry
  // The entry's path on the server.
  std::string path() const;
};

// Sets root from the connection, once; false (root.error set) when the folder cannot be
// found.
bool find_root(sftp_connection& c, const sftp_location& where, server_root& root);
// The run's record of the part of dospath after its drive: walked on the first call,
// looked at again (one LSTAT) on later ones. Records are kept per drive letter.
const server_entry& resolve_on_server(sftp_connection& c, const server_root& root, char letter, const char* dospath);
// Walks it afresh (for the check before a copy takes its name): the folder it leads to now.
server_entry walk_on_server(sftp_connection& c, const server_root& root, const char* dospath);
// The program has made name in folder: the folder's listing, if kept, knows it too.
void server_listing_added(sftp_connection& c, const std::string& folder, const std::string& name);

// "a/b" from folder and name ("/" and "" as they come).
std::string join_server(const std::string& folder, const std::string& name);

}  // namespace dos

// The destination of a copy, from its making to its end. How the copy takes the
// destination's place is decided once, before the first byte (replace_way.h):
//   rename  the copy is written as a new file in the same folder, given the old file's
//           attributes, flushed to the disk and renamed onto it only once every byte is
//           there; a new file is linked to its name, never over a file that appeared
//           meanwhile. The folder is flushed after. A copy that fails or is interrupted
//           leaves the old file as it was and a new file not at all.
//   staged  where a rename would change what the file is, the source is copied whole
//           into a staging file first, and only then is the old file written over from
//           it, under a lock that keeps other writers out.
//   direct  the same straight from the source, where no place has room for a staging
//           copy: a failure then leaves old and new bytes mixed.
//   device  a character device is written as it is.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/replace_way.h"
#include "platform/dos/staging.h"
#include "platform/dos/temporary.h"

namespace dos {

struct destination {
  int fd = -1;                 // the destination's handle: the new file, or the old one in place
  int dirfd = -1;              // the folder that holds (or will hold) the entry
  int syncfd = -1;             // that folder open for reading, to flush it to the disk
  int sync_error = 0;          // why it could not be opened so
  char name[256] = {};         // the entry's host name; an existing entry keeps its own
  std::string folder;          // the folder's host path, for messages
  bool exists = false;         // an existing file is being replaced
  replace_way way = replace_way::rename;
  bool in_place = false;       // the handle open_destination gave is the old file itself
  temporary file;              // rename: the new file
  staging stage;               // staged: where the source is copied first
  file_attributes old;         // what the replaced file had, to be carried over
  mode_t new_mode = 0;         // a new file under a hidden name: its mode at the end
  std::string path;            // the DOS path, walked again before the file takes its name
  bool folder_moved = false;   // that walk no longer led to dirfd: the copy was abandoned
  const char* why = nullptr;   // a failure of the replacement's own making, in words
  std::vector<std::string> notes;  // what the user should know of how it went, one line each
};

// Prepares the destination DOS path for a copy of the file open on source and decides
// how it is replaced; returns the handle the source is to be copied into (the staging
// file when staged, else d.fd), or -1 with nothing on disk changed. The path is the
// run's record of it (resolved.h). Refused, as a DOS create is: a folder, a FIFO or
// socket (never opened: that could wait forever), a block device (a disk is never
// written over; errno ENOTBLK), a dangling link, an existing file without any write
// permission bit, one the user may not write, an entry that has appeared since the run
// first found the name free (EEXIST: nobody was asked about it), and a file written in
// place that another writer holds locked (d.why says so).
int open_destination(destination& d, const char* path, int source);
// Staged: the staging file, at its start, to be copied over d.fd (in place); -1 otherwise.
int staged_copy(destination& d);
// After a failure while writing over the old file from the staging file: keeps the
// staging file under a name of its own and says where in d.notes. 0 or -1.
int keep_staged_copy(destination& d);
// Ends a copy of length bytes: in place the file is cut to that length and flushed;
// otherwise the new file gets the old one's attributes, is flushed, closed and linked or
// renamed to its name, and the folder is flushed. Returns 0, or -1 with the temporary
// file removed and an existing destination as it was (d.why set where errno alone would
// not tell), unless only the folder's flush failed. Before the name is taken the path is
// walked once more; when it no longer leads to the folder the copy was made in (moved,
// or swapped for a link), the copy is abandoned and folder_moved set.
int finish_destination(destination& d, long long length);
// Gives up: the temporary and staging files are removed; a file written in place stays
// as it is.
void abandon_destination(destination& d);

}  // namespace dos

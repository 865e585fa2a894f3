// The destination of a copy, from its making to its end. An existing file is replaced
// by a whole new one, written as a temporary file in the same folder and renamed onto
// it only once every byte is safely there; a copy that fails or is interrupted leaves
// the old file as it was and a new file not at all. Where a rename would change what
// the file is (see open_destination), the file itself is written over instead.
#pragma once

#include <sys/types.h>

#include <string>

namespace dos {

struct destination {
  int fd = -1;               // the handle the copy writes to
  int dirfd = -1;            // the folder that holds (or will hold) the entry
  char name[256] = {};       // the entry's host name; an existing entry keeps its own
  char hidden[32] = {};      // the temporary file's name in that folder, once it has one
  bool exists = false;       // an existing file is being replaced
  bool in_place = false;     // the copy writes over the existing file itself
  bool regular = true;       // a regular file (in place: not a device)
  int undo_slot = -1;        // the hidden name's entry in the undo list (undo.h)
  mode_t old_mode = 0;       // what the replaced file had, to be kept
  uid_t old_uid = 0;
  gid_t old_gid = 0;
  std::string path;          // the DOS path, walked again before the file takes its name
  bool folder_moved = false;  // that walk no longer led to dirfd: the copy was abandoned
};

// Prepares the destination DOS path for a copy of the file open on source; returns the
// handle to write to (also in d.fd), or -1 with nothing on disk changed. The path is
// the run's record of it (resolved.h). Refused, as a DOS create is: a folder, a FIFO or
// socket (never opened: that could wait forever), a block device (a disk is never
// written over; errno ENOTBLK), a dangling link, an existing file without any write
// permission bit, one the user may not write, and an entry that has appeared since the
// run first found the name free (EEXIST): nobody was asked about it. A new file is made
// with the source's permission bits, limited by the
// umask. An existing file is written in place, neither truncated nor renamed over,
// when it is a character device, has more than one link, carries extended attributes or ACLs,
// when its owner and group could not be kept, when its folder may not be written or
// is sticky and the file not the user's, and when the source would not fit beside it.
int open_destination(destination& d, const char* path, int source);
// Ends a copy of length bytes: in place the file is cut to that length; otherwise the
// new file is flushed to the disk (when it replaces one), given the old file's owner,
// group and permission bits, closed and renamed onto the destination. Returns 0, or -1
// with the temporary file removed and an existing destination as it was. Before the
// rename the path is walked once more; when it no longer leads to the folder the copy
// was made in (moved, or swapped for a link), the copy is abandoned and folder_moved set.
int finish_destination(destination& d, long long length);
// Gives up: the temporary file is removed; a file written in place stays as it is.
void abandon_destination(destination& d);

}  // namespace dos

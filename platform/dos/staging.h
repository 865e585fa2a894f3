// The staging copy of a file written in place: the whole source, copied before the old
// file is touched, so that a source that fails, is cut short or changes leaves the old
// file as it was.
#pragma once

#include <string>

#include "platform/dos/temporary.h"

namespace dos {

struct staging {
  temporary file;
  int own_dirfd = -1;  // the folder it is in, when that is not the destination's (owned)
  std::string folder;  // that folder's host path, for messages
};

// Makes an empty staging file, open for reading and writing, for length bytes: in the
// destination's folder (dest_dirfd, whose host path is dest_folder) when its file system
// has room for them, else in $TMPDIR (/tmp when unset) when that has room, and on a
// tmpfs only when they take no more than a quarter of it. 0; 1 when no place has room
// (or may be written); -1 with errno when it could not be made for another reason (no
// descriptor left), which says nothing about room.
int make_staging(staging& s, int dest_dirfd, const std::string& dest_folder, long long length);
// Keeps it under a name of its own (temporary.h); *kept receives its host path.
int keep_staging(staging& s, std::string* kept);
// Closes and removes it.
void drop_staging(staging& s);

}  // namespace dos

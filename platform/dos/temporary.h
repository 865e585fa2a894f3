// Temporary files in a folder: an unnamed file (O_TMPFILE) wherever the file system can
// make one, else a file under a hidden name, ".bravel-" and 16 hexadecimal digits, made
// with mode 0600 so that a leftover is readable by nobody else. A hidden name is in the
// undo list (undo.h) for as long as it exists, so an ending signal removes it.
//
// Kept copies (a staging copy that could not be written over the destination) take the
// name ".bravel-keep-" and 16 hexadecimal digits, are never removed by the program, and
// are never taken for leftovers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace dos {

struct temporary {
  int fd = -1;
  int dirfd = -1;         // the folder (not owned)
  char hidden[32] = {};   // the hidden name, when the file has one
  int undo_slot = -1;     // that name's entry in the undo list
};

// Makes a temporary file in the folder open on dirfd, open with flags (O_WRONLY or
// O_RDWR): unnamed with `mode`, or under a hidden name with mode 0600. 0, or -1 with
// errno and nothing made.
int make_temporary(temporary& t, int dirfd, int flags, mode_t mode);
// Gives an unnamed file a hidden name in its folder (for a rename onto an old file).
int name_temporary(temporary& t);
// Links the file to `name` in its folder, never replacing an entry that is there: the
// unnamed file directly; one under a hidden name by a rename that does not replace, or,
// where the file system has none (NFS, FUSE), a link and the removal of the hidden
// name, or, where it refuses links too, a rename right after a check that the name is
// free (a narrow race). EEXIST when the name is taken; the temporary file then stays.
int link_temporary(temporary& t, const char* name);
// Renames the hidden name onto `name`, replacing what is there.
int rename_temporary(temporary& t, const char* name);
// Keeps the file under a ".bravel-keep-" name of its folder, which *kept receives. 0 or -1.
int keep_temporary(temporary& t, std::string* kept);
// Closes the file and removes its hidden name, if it has one; errno is kept.
void remove_temporary(temporary& t);

// A fresh hidden name (".bravel-" and 16 hexadecimal digits), or with kept a name for a
// kept copy (".bravel-keep-..."), for folders the program reaches by other means (a
// server's). out holds at least 32 bytes.
void make_temporary_name(char* out, std::size_t size, bool kept);

// Removes from the folder every hidden temporary file of owner `owner` (as the file
// system shows it) last modified more than 24 hours ago: leftovers of runs that were
// killed or lost their share. The names removed are added to *removed.
void remove_leftovers(int dirfd, uid_t owner, std::vector<std::string>* removed);

}  // namespace dos

// A file's length and modification time, to tell whether a source changed while it was
// copied. Not its change time: chmod, chown and a new hard link move that without
// touching a byte.
#pragma once

#include <time.h>

namespace dos {

struct file_stamp {
  long long size = -1;
  timespec mtime{};
  // The length is that of the content. Not so for the kernel's own files (procfs, sysfs
  // and their kin), which are made as they are read and give 0 or a page as their length.
  bool length_is_content = true;
};

// The stamp of the file open on handle; 0, or -1 when it cannot be taken.
int stamp_of(int handle, file_stamp& out);

inline bool same_stamp(const file_stamp& a, const file_stamp& b) {
  return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

}  // namespace dos

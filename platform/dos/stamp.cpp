// File stamps (stamp.h).
#include "platform/dos/stamp.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "platform/dos/handles.h"

namespace dos {

namespace {

// File systems whose files the kernel makes as they are read.
bool made_as_read(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

int stamp_of(int handle, file_stamp& out) {
  struct stat st;
  if (stat_handle(handle, &st) != 0) return -1;
  out.size = st.st_size;
  out.mtime = st.st_mtim;
  out.length_is_content = drive_file_of(handle) != nullptr || !made_as_read(handle);
  return 0;
}

}  // namespace dos

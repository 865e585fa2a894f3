// Where a file's bytes lie: clones, data runs and holes on host files.
#include "platform/dos/extents.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

int clone_file(int src, int dst) { return ::ioctl(dst, FICLONE, src) == 0 ? 0 : -1; }

int next_data(int handle, long from, long* start, long* end) {
  off_t data = ::lseek(handle, from, SEEK_DATA);
  if (data < 0) return errno == ENXIO ? 0 : -1;
  off_t hole = ::lseek(handle, data, SEEK_HOLE);
  if (hole < 0) {
    ::lseek(handle, from, SEEK_SET);
    return -1;
  }
  *start = static_cast<long>(data);
  *end = static_cast<long>(hole);
  return 1;
}

long seek_to(int handle, long offset) { return static_cast<long>(::lseek(handle, offset, SEEK_SET)); }

int punch_hole(int handle, long offset, long length) {
  return ::fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0 ? 0 : -1;
}

int chsize(int handle, long size) { return ::ftruncate(handle, size) == 0 ? 0 : -1; }

unsigned write_piece(int handle) {
  constexpr long fuse_magic = 0x65735546;
  struct statfs fs;
  if (::fstatfs(handle, &fs) == 0 && fs.f_type == fuse_magic) return 128 * 1024;
  return 0;
}

bool regular_file(int handle) {
  struct stat st;
  return ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace dos

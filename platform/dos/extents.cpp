// Where a file's bytes lie: clones, data runs and holes on host files (a file of another
// drive, handles.h, answers for itself).
#include "platform/dos/extents.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/handles.h"

namespace dos {

// A file of another drive shares no blocks with anything here: it is copied.
int clone_file(int src, int dst) {
  if (drive_file_of(src) != nullptr || drive_file_of(dst) != nullptr) return -1;
  return ::ioctl(dst, FICLONE, src) == 0 ? 0 : -1;
}

long copy_range(int src, int dst, long at, unsigned n) {
  if (drive_file_of(src) != nullptr || drive_file_of(dst) != nullptr) return -1;
  loff_t in = at, out = at;
  long done = 0;
  while (done < static_cast<long>(n)) {
    ssize_t k = ::copy_file_range(src, &in, dst, &out, n - static_cast<std::size_t>(done), 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    done += k;
  }
  return done;
}

int next_data(int handle, long from, long* start, long* end) {
  if (drive_file* f = drive_file_of(handle)) {
    // A file of another drive cannot tell its holes: all of it is read as data.
    f->seek(from);
    return -1;
  }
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

long seek_to(int handle, long offset) {
  if (drive_file* f = drive_file_of(handle)) return f->seek(offset);
  return static_cast<long>(::lseek(handle, offset, SEEK_SET));
}

int punch_hole(int handle, long offset, long length) {
  if (drive_file_of(handle) != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0 ? 0 : -1;
}

int chsize(int handle, long size) {
  if (drive_file* f = drive_file_of(handle)) return f->truncate(size);
  return ::ftruncate(handle, size) == 0 ? 0 : -1;
}

unsigned write_piece(int handle) {
  if (drive_file* f = drive_file_of(handle)) return f->write_piece();
  constexpr long fuse_magic = 0x65735546;
  struct statfs fs;
  if (::fstatfs(handle, &fs) == 0 && fs.f_type == fuse_magic) return 128 * 1024;
  return 0;
}

bool regular_file(int handle) {
  if (drive_file* f = drive_file_of(handle)) return f->regular();
  struct stat st;
  return ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace dos

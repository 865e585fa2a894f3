// Where a staging copy can go (staging.h).
#include "platform/dos/staging.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace dos {

namespace {

constexpr mode_t staging_mode = 0600;

// Whether length bytes fit in the folder's file system; a RAM disk (tmpfs) gives a copy
// no more than a quarter of its size, since what it holds is memory.
bool has_room(int dirfd, long long length, bool quarter_of_tmpfs) {
  struct statvfs vfs;
  if (::fstatvfs(dirfd, &vfs) != 0) return false;
  const unsigned long long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  const auto wanted = static_cast<unsigned long long>(length);
  if (wanted > static_cast<unsigned long long>(vfs.f_bavail) * unit) return false;
  struct statfs fs;
  if (quarter_of_tmpfs && ::fstatfs(dirfd, &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
    return wanted <= static_cast<unsigned long long>(vfs.f_blocks) * unit / 4;
  }
  return true;
}

std::string temporary_folder() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && t[0] != '\0' ? std::string(t) : std::string("/tmp");
}

// The folder open on dirfd (O_PATH will do) flushed to the disk, as far as it can be.
void flush_folder(int dirfd) {
  const int folder = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

// Why a place took no staging copy: it has no room, or is not the user's to write in, or
// is not there ($TMPDIR naming nothing). Anything else (no descriptor or memory left, a
// failing disk) is no answer about room.
bool no_place(int error) {
  return error == ENOSPC || error == EDQUOT || error == EACCES || error == EPERM || error == EROFS ||
         error == ENOENT || error == ENOTDIR;
}

}  // namespace

int make_staging(staging& s, int dest_dirfd, const std::string& dest_folder, long long length) {
  s = staging{};
  if (has_room(dest_dirfd, length, false)) {
    if (make_temporary(s.file, dest_dirfd, O_RDWR, staging_mode) == 0) {
      s.folder = dest_folder;
      return 0;
    }
    if (!no_place(errno)) return -1;
  }
  s.folder = temporary_folder();
  s.own_dirfd = ::open(s.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int error = s.own_dirfd < 0 ? errno : 0;
  if (s.own_dirfd >= 0 && has_room(s.own_dirfd, length, true)) {
    if (make_temporary(s.file, s.own_dirfd, O_RDWR, staging_mode) == 0) return 0;
    error = errno;
  }
  drop_staging(s);
  if (error != 0 && !no_place(error)) {
    errno = error;
    return -1;
  }
  return 1;
}

int keep_staging(staging& s, std::string* kept) {
  // The one whole copy left keeps a name: it is on the disk before it takes it, and the
  // name after, as far as the disk that has just failed a write allows.
  const int error = errno;
  ::fdatasync(s.file.fd);
  std::string name;
  errno = error;
  if (keep_temporary(s.file, &name) != 0) return -1;
  flush_folder(s.file.dirfd);
  errno = error;
  *kept = s.folder.empty() || s.folder.back() == '/' ? s.folder + name : s.folder + "/" + name;
  return 0;
}

void drop_staging(staging& s) {
  remove_temporary(s.file);
  if (s.own_dirfd >= 0) {
    int error = errno;
    ::close(s.own_dirfd);
    errno = error;
  }
  s.own_dirfd = -1;
}

}  // namespace dos

// Making, finishing and abandoning the destination of a copy (replace.h).
#include "platform/dos/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/resolved.h"
#include "platform/dos/undo.h"

namespace dos {

namespace {

// Kept by the temporary file until the end of the copy, when the replaced file's bits
// take over: nobody else can read a half-written copy.
constexpr mode_t private_mode = 0600;

int fail_with(int error) {
  errno = error;
  return -1;
}

void close_keeping_errno(int& fd) {
  if (fd < 0) return;
  int error = errno;
  ::close(fd);
  errno = error;
  fd = -1;
}

// Finds the DOS path's folder and entry from the run's record of it (resolved.h): on a
// drive beneath the drive's root, a symbolic link leading to the file it names, so that
// the copy replaces that file and leaves the link a link. A path that can be neither
// opened nor created (a dangling link, one that leaves the drive, a missing folder) is
// refused, and so is an entry that has appeared since the run found the name free.
int locate(const char* path, destination& d, struct stat& st, bool& exists) {
  const resolved_path& r = resolve(path);
  const walked_path& found = r.at;
  if (!r.drive_exists) return fail_with(ENOENT);
  if (found.error != 0) return fail_with(found.error);
  if (found.name.empty()) return fail_with(EISDIR);
  if (found.name.size() >= sizeof d.name) return fail_with(ENAMETOOLONG);
  if (r.found_absent && found.exists) return fail_with(EEXIST);
  d.dirfd = ::fcntl(found.folder.get(), F_DUPFD_CLOEXEC, 0);
  if (d.dirfd < 0) return -1;
  std::memcpy(d.name, found.name.c_str(), found.name.size() + 1);
  d.path = r.path;
  exists = found.exists;
  st = found.st;
  return 0;
}

bool in_group(gid_t gid) {
  if (gid == ::getegid()) return true;
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  n = ::getgroups(n, groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// A new file belongs to the user: the old owner and group can be given to it only by
// root, or by the owner to one of the owner's groups.
bool owner_can_be_kept(const struct stat& st) {
  uid_t me = ::geteuid();
  if (me == 0) return true;
  return st.st_uid == me && in_group(st.st_gid);
}

bool has_extended_attributes(int fd) {
  ssize_t n = ::flistxattr(fd, nullptr, 0);
  if (n > 0) return true;
  // A file system without them has none; any other answer is not known to be "none".
  return n < 0 && errno != ENOTSUP;
}

// Whether the folder lets an entry be replaced by a rename: written to, and, when
// sticky, only for the file's owner or the folder's (or root).
bool folder_allows_rename(int dirfd, const struct stat& file) {
  if (::faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat folder;
  if (::fstat(dirfd, &folder) != 0) return false;
  uid_t me = ::geteuid();
  if ((folder.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && folder.st_uid != me) return false;
  return true;
}

// Whether a new file of the source's length fits beside the old one on its disk. The
// free-space check credits the replaced file's length; a rename needs both at once.
bool fits_beside(int dirfd, int source) {
  struct stat src;
  struct statvfs vfs;
  if (::fstat(source, &src) != 0 || ::fstatvfs(dirfd, &vfs) != 0) return false;
  unsigned long long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  unsigned long long free_bytes = static_cast<unsigned long long>(vfs.f_bavail) * unit;
  return static_cast<unsigned long long>(src.st_size) <= free_bytes;
}

// A hidden name of fixed length, different from one call and one run to the next.
void make_hidden_name(destination& d) {
  static unsigned long long counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                         (static_cast<unsigned long long>(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  std::snprintf(d.hidden, sizeof d.hidden, ".bravel-%016llx", x);
}

// Makes an entry under a fresh hidden name with make (0 on success, else errno set),
// trying another name while the one tried is taken. The entry and its place in the undo
// list appear together, with the ending signals held back.
template <typename Make>
int under_hidden_name(destination& d, Make make) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    make_hidden_name(d);
    ending_signals_blocked blocked;
    if (make() == 0) {
      d.undo_slot = undo_add(d.dirfd, d.hidden);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  d.hidden[0] = '\0';
  return -1;
}

// An unnamed file in the folder, or where the file system cannot make one (FUSE,
// sshfs), a new file under a hidden name.
int make_temporary(destination& d, mode_t mode) {
  // Never O_EXCL: that would forbid linking the file into the folder later.
  d.fd = ::openat(d.dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (d.fd >= 0) return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  return under_hidden_name(d, [&] {
    d.fd = ::openat(d.dirfd, d.hidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    return d.fd >= 0 ? 0 : -1;
  });
}

// Gives the unnamed file a hidden name in its folder, for the rename to take.
int link_unnamed(destination& d) {
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", d.fd);
  return under_hidden_name(d, [&] {
    int r = ::linkat(AT_FDCWD, proc_path, d.dirfd, d.hidden, AT_SYMLINK_FOLLOW);
    // No /proc: the descriptor itself can be linked where the user may do that.
    if (r != 0 && errno == ENOENT) r = ::linkat(d.fd, "", d.dirfd, d.hidden, AT_EMPTY_PATH);
    return r;
  });
}

void forget_hidden_name(destination& d) {
  ending_signals_blocked blocked;
  if (d.hidden[0] != '\0') ::unlinkat(d.dirfd, d.hidden, 0);
  undo_drop(d.undo_slot);
  d.undo_slot = -1;
  d.hidden[0] = '\0';
}

// The copy takes its name only in the folder its path leads to now: a folder moved out
// of the drive, or swapped for a link, since the path was walked gets nothing.
bool folder_still_on_path(destination& d) {
  if (folder_chain_holds(d.path.c_str(), d.dirfd)) return true;
  d.folder_moved = true;
  errno = ENOENT;
  return false;
}

int finish_in_place(destination& d, long long length) {
  int error = 0;
  if (d.regular) {
    if (::ftruncate(d.fd, static_cast<off_t>(length)) != 0 || ::fdatasync(d.fd) != 0) error = errno;
  }
  if (::close(d.fd) != 0 && error == 0) error = errno;
  d.fd = -1;
  close_keeping_errno(d.dirfd);
  return error == 0 ? 0 : fail_with(error);
}

// Owner and group first: changing them clears the set-user and set-group bits, which
// the mode then puts back.
int keep_owner_and_mode(const destination& d) {
  struct stat now;
  if (::fstat(d.fd, &now) != 0) return -1;
  if ((now.st_uid != d.old_uid || now.st_gid != d.old_gid) && ::fchown(d.fd, d.old_uid, d.old_gid) != 0) return -1;
  return ::fchmod(d.fd, d.old_mode & 07777);
}

}  // namespace

int open_destination(destination& d, const char* path, int source) {
  d = destination{};
  struct stat st;
  bool exists;
  if (locate(path, d, st, exists) != 0) {
    close_keeping_errno(d.dirfd);
    return -1;
  }

  if (!exists) {
    struct stat src;
    mode_t mode = ::fstat(source, &src) == 0 ? (src.st_mode & 0777) : private_mode;
    if (make_temporary(d, mode) != 0) {
      close_keeping_errno(d.dirfd);
      return -1;
    }
    return d.fd;
  }

  int refusal = 0;
  if (S_ISDIR(st.st_mode)) {
    refusal = EISDIR;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    refusal = EINVAL;
  } else if (S_ISBLK(st.st_mode)) {
    // A disk or a partition: a typed /dev/sdb must never become the copy.
    refusal = ENOTBLK;
  } else if ((st.st_mode & 0222) == 0) {
    // The DOS read-only attribute: nobody may write the file, root included.
    refusal = EACCES;
  }
  if (refusal != 0) {
    close_keeping_errno(d.dirfd);
    return fail_with(refusal);
  }

  // Opened for writing whichever way the copy goes, so that a file the user may not
  // write is refused as before, even where the folder would allow a rename.
  // The entry is the one the walk found, unless it has been swapped since: a link now
  // is not followed, and a FIFO put in its place is not waited for.
  int old = ::openat(d.dirfd, d.name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  int flags = old >= 0 && ::fstat(old, &st) == 0 ? ::fcntl(old, F_GETFL) : -1;
  if (flags != -1 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode))) {
    errno = S_ISBLK(st.st_mode) ? ENOTBLK : EINVAL;
    flags = -1;
  }
  if (flags == -1 || ::fcntl(old, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close_keeping_errno(old);
    close_keeping_errno(d.dirfd);
    return -1;
  }
  d.exists = true;
  d.regular = S_ISREG(st.st_mode);
  d.old_mode = st.st_mode;
  d.old_uid = st.st_uid;
  d.old_gid = st.st_gid;
  d.in_place = !d.regular || st.st_nlink > 1 || has_extended_attributes(old) || !owner_can_be_kept(st) ||
               !folder_allows_rename(d.dirfd, st) || !fits_beside(d.dirfd, source);
  if (d.in_place) {
    d.fd = old;
    return d.fd;
  }
  ::close(old);
  if (make_temporary(d, private_mode) != 0) {
    close_keeping_errno(d.dirfd);
    return -1;
  }
  return d.fd;
}

int finish_destination(destination& d, long long length) {
  if (d.fd < 0) return fail_with(EBADF);
  if (d.in_place) return finish_in_place(d, length);

  bool ok = !d.exists || (::fdatasync(d.fd) == 0 && keep_owner_and_mode(d) == 0);
  if (ok && !folder_still_on_path(d)) ok = false;
  if (ok && d.hidden[0] == '\0') ok = link_unnamed(d) == 0;
  if (!ok) {
    abandon_destination(d);
    return -1;
  }
  int closed = ::close(d.fd);
  d.fd = -1;
  if (closed != 0) {
    abandon_destination(d);
    return -1;
  }
  {
    ending_signals_blocked blocked;
    if (::renameat(d.dirfd, d.hidden, d.dirfd, d.name) != 0) {
      int error = errno;
      ::unlinkat(d.dirfd, d.hidden, 0);
      undo_drop(d.undo_slot);
      close_keeping_errno(d.dirfd);
      return fail_with(error);
    }
    undo_drop(d.undo_slot);
  }
  d.undo_slot = -1;
  d.hidden[0] = '\0';
  close_keeping_errno(d.dirfd);
  return 0;
}

void abandon_destination(destination& d) {
  int error = errno;
  if (d.fd >= 0) ::close(d.fd);
  d.fd = -1;
  if (!d.in_place) forget_hidden_name(d);
  if (d.dirfd >= 0) ::close(d.dirfd);
  d.dirfd = -1;
  errno = error;
}

}  // namespace dos

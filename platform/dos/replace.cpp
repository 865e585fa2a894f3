// Making, finishing and abandoning the destination of a copy (replace.h).
#include "platform/dos/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/dospath.h"
#include "platform/dos/handles.h"
#include "platform/dos/host_drive.h"
#include "platform/dos/resolved.h"

namespace dos {

namespace {

// Kept by the temporary file of a replacement until the end of the copy, when the
// replaced file's bits take over: nobody else can read a half-written copy.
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

std::string folder_of(const std::string& host, const std::string& name) {
  if (name.empty() || host.size() <= name.size()) return host;
  std::string folder = host.substr(0, host.size() - name.size());
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Finds the DOS path's folder and entry from the run's record of it (resolved.h): on a
// drive beneath the drive's root, a symbolic link leading to the file it names, so that
// the copy replaces that file and leaves the link a link. A path that can be neither
// opened nor created (a dangling link, one that leaves the drive, a missing folder) is
// refused, and so is an entry that has appeared since the run found the name free.
int locate(const char* path, destination& d, struct stat& st) {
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
  d.exists = found.exists;
  d.folder = folder_of(found.host, found.name);
  st = found.st;
  return 0;
}

// The copy takes its name only in the folder its path leads to now: a folder moved out
// of the drive, or swapped for a link, since the path was walked gets nothing.
bool folder_still_on_path(destination& d) {
  if (folder_chain_holds(d.path.c_str(), d.dirfd)) return true;
  // A look that failed for want of descriptors or memory is a failure of its own.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV) {
    d.folder_moved = true;
    errno = ENOENT;
  }
  return false;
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

// An append-only folder takes new entries but lets none be renamed or removed.
bool append_only(int dirfd) {
  struct statx sx;
  if (::statx(dirfd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
  return (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0 && (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// A file mounted on its name (a bind mount of a file) cannot be renamed over: it is the
// root of a mount of its own. The device number does not tell, the mount does.
bool mount_root(int fd, int dirfd) {
  struct statx file, folder;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) != 0) return false;
  if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  if ((file.stx_mask & STATX_MNT_ID) == 0 || ::statx(dirfd, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) != 0) {
    return false;
  }
  return (folder.stx_mask & STATX_MNT_ID) != 0 && file.stx_mnt_id != folder.stx_mnt_id;
}

// Whether a new file of length bytes fits beside the old one on its disk. The free-space
// check credits the replaced file's length; a rename needs both at once.
bool fits_beside(int dirfd, long long length) {
  struct statvfs vfs;
  if (::fstatvfs(dirfd, &vfs) != 0) return false;
  unsigned long long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return static_cast<unsigned long long>(length) <= static_cast<unsigned long long>(vfs.f_bavail) * unit;
}

// The source may be a file of another drive (handles.h).
long long length_of(int fd) {
  struct stat st;
  return stat_handle(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// One writer in place at a time: a write lock on the whole file, held until it is
// closed. Where the file system has no locks, the copy goes on without.
int lock_for_writing(destination& d) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(d.fd, F_OFD_SETLK, &fl) == 0 || errno == ENOLCK || errno == EINVAL) return 0;
  if (errno == EAGAIN || errno == EACCES) d.why = "another writer holds a lock on the destination";
  return -1;
}

// Leftovers of earlier runs go once the program has made a file in the folder, whose
// owner tells which ones are the user's own.
void clean_folder(destination& d, int made) {
  struct stat st;
  if (::fstat(made, &st) != 0) return;
  std::vector<std::string> removed;
  remove_leftovers(d.dirfd, st.st_uid, &removed);
  for (const std::string& name : removed) {
    d.notes.push_back("removed " + name + ", a temporary file left more than 24 hours ago by an earlier run");
  }
}

int make_new_file(destination& d, int source) {
  struct stat src;
  mode_t mode = stat_handle(source, &src) == 0 ? (src.st_mode & 0777) : private_mode;
  if (make_temporary(d.file, d.dirfd, O_WRONLY, mode) != 0) return -1;
  // Under a hidden name the file is private until its end, when it gets what it would
  // have had if made with the source's bits.
  if (d.file.hidden[0] != '\0') d.new_mode = new_file_mode(d.dirfd, mode);
  d.fd = d.file.fd;
  clean_folder(d, d.fd);
  return d.fd;
}

// The old file on its entry, open for writing whichever way the copy goes, so that a file
// the user may not write is refused as before, even where the folder would allow a
// rename. The entry is the one the walk found, unless it has been swapped since: a link
// now is not followed, and a FIFO put in its place is not waited for.
int open_old(const destination& d, struct stat& st) {
  int old = ::openat(d.dirfd, d.name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  int flags = old >= 0 && ::fstat(old, &st) == 0 ? ::fcntl(old, F_GETFL) : -1;
  if (flags != -1 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode))) {
    errno = S_ISBLK(st.st_mode) ? ENOTBLK : EINVAL;
    flags = -1;
  }
  if (flags == -1 || ::fcntl(old, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close_keeping_errno(old);
    return -1;
  }
  return old;
}

// The temporary file of a rename, and whether the old file's owner, group and other
// attributes can be given to it: it gets them now, so that the answer is known before
// the first byte, and keeps its private mode meanwhile. A folder without room (no free
// inode) or permission for a new file leaves the old file to be written in place; any
// other failure to make one is a failure (-1).
int try_temporary(destination& d, replace_facts& f, bool attributes_known) {
  if (make_temporary(d.file, d.dirfd, O_WRONLY, private_mode) != 0) {
    if (errno != ENOSPC && errno != EDQUOT && errno != EACCES && errno != EPERM && errno != EMLINK) return -1;
    f.temporary_made = false;
    return 0;
  }
  f.owner_kept = carry_owner(d.file.fd, d.old) == 0;
  f.attributes_carried = attributes_known && carry_acl_and_others(d.file.fd, d.old) == 0;
  // An ACL set on it has opened it to the users it names.
  if (::fchmod(d.file.fd, private_mode) != 0) f.attributes_carried = false;
  return 0;
}

int replace_existing(destination& d, const char* path, int source, struct stat& st) {
  int old = open_old(d, st);
  if (old < 0) return -1;
  const long long length = length_of(source);
  replace_facts f;
  f.exists = true;
  f.device = !S_ISREG(st.st_mode);
  f.on_drive = dospath::drive_length(dospath::skip_blanks(path)) != 0;
  f.links = st.st_nlink;
  f.folder_allows_rename = folder_allows_rename(d.dirfd, st);
  f.folder_append_only = append_only(d.dirfd);
  f.mount_root = mount_root(old, d.dirfd);
  f.fits_beside = fits_beside(d.dirfd, length);
  const bool attributes_known = read_attributes(old, d.old) == 0;
  // The temporary file is made only where nothing else rules the rename out.
  if (choose_replacement(f) == replace_way::rename && try_temporary(d, f, attributes_known) != 0) {
    ::close(old);
    return -1;
  }
  d.way = choose_replacement(f);
  if (d.way == replace_way::rename) {
    ::close(old);
    d.fd = d.file.fd;
    clean_folder(d, d.fd);
    return d.fd;
  }
  remove_temporary(d.file);
  d.fd = old;
  d.in_place = true;
  if (d.way == replace_way::device) return d.fd;
  if (lock_for_writing(d) != 0) return -1;
  const int staged = make_staging(d.stage, d.dirfd, d.folder, length);
  if (staged < 0) return -1;
  f.staging_room = staged == 0;
  d.way = choose_replacement(f);
  if (d.way == replace_way::direct) {
    d.notes.push_back("no room for a staging copy: the file is written over straight from the source");
    return d.fd;
  }
  if (d.stage.own_dirfd < 0) clean_folder(d, d.stage.file.fd);
  d.in_place = false;
  return d.stage.file.fd;
}

int refusal_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return EINVAL;
  // A disk or a partition: a typed /dev/sdb must never become the copy.
  if (S_ISBLK(st.st_mode)) return ENOTBLK;
  // The DOS read-only attribute: nobody may write the file, root included.
  if ((st.st_mode & 0222) == 0) return EACCES;
  return 0;
}

int finish_in_place(destination& d, long long length) {
  int error = 0;
  if (d.way != replace_way::device) {
    if (::ftruncate(d.fd, static_cast<off_t>(length)) != 0 || ::fdatasync(d.fd) != 0) error = errno;
  }
  if (::close(d.fd) != 0 && error == 0) error = errno;
  d.fd = -1;
  drop_staging(d.stage);
  return error == 0 ? 0 : fail_with(error);
}

// The new name is on the disk only once its folder is: flushed through a descriptor open
// for reading. A folder that cannot be read (a drop box) or flushed is said, not failed.
int flush_folder(destination& d) {
  int error = d.sync_error;
  if (d.syncfd >= 0) error = ::fsync(d.syncfd) == 0 ? 0 : errno;
  if (error == 0) return 0;
  if (error == EACCES || error == EPERM || error == EINVAL || error == EROFS) {
    d.notes.push_back(std::string("the folder was not flushed to the disk, so a crash may lose the new name: ") +
                      std::strerror(error));
    return 0;
  }
  d.why = "the folder could not be flushed to the disk";
  return fail_with(error);
}

// Everything but the bytes, then the bytes to the disk, then the name.
int finish_new_file(destination& d) {
  bool ok = d.exists ? carry_attributes(d.fd, d.old) == 0
                     : (d.file.hidden[0] == '\0' || ::fchmod(d.fd, d.new_mode) == 0);
  ok = ok && ::fdatasync(d.fd) == 0 && folder_still_on_path(d);
  const bool unnamed = d.file.hidden[0] == '\0';
  if (ok && unnamed) {
    if (d.exists) {
      ok = name_temporary(d.file) == 0;
    } else if (link_temporary(d.file, d.name) != 0) {
      if (errno == EEXIST) d.why = "another file took the name during the copy, which was thrown away";
      ok = false;
    }
  }
  if (!ok) return -1;
  // A share may report a failed write only when the file is closed.
  int closed = ::close(d.fd);
  d.fd = d.file.fd = -1;
  if (closed != 0) {
    if (!d.exists && unnamed) {
      int error = errno;
      ::unlinkat(d.dirfd, d.name, 0);
      errno = error;
    }
    return -1;
  }
  if (d.exists) return rename_temporary(d.file, d.name);
  if (unnamed) return 0;
  if (link_temporary(d.file, d.name) == 0) return 0;
  if (errno == EEXIST) d.why = "another file took the name during the copy, which was thrown away";
  return -1;
}

void close_folders(destination& d) {
  close_keeping_errno(d.syncfd);
  close_keeping_errno(d.dirfd);
}

}  // namespace

int host::open_destination(destination& d, const char* path, int source) {
  d = destination{};
  struct stat st;
  if (locate(path, d, st) != 0) {
    close_keeping_errno(d.dirfd);
    return -1;
  }
  if (d.exists) {
    if (int refusal = refusal_of(st); refusal != 0) {
      close_keeping_errno(d.dirfd);
      return fail_with(refusal);
    }
  }
  d.syncfd = ::openat(d.dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.syncfd < 0) d.sync_error = errno;
  int fd = d.exists ? replace_existing(d, path, source, st) : make_new_file(d, source);
  if (fd < 0) abandon_destination(d);
  return fd;
}

int staged_copy(destination& d) {
  if (d.way != replace_way::staged) return -1;
  return ::lseek(d.stage.file.fd, 0, SEEK_SET) == 0 ? d.stage.file.fd : -1;
}

int keep_staged_copy(destination& d) {
  std::string kept;
  if (d.way != replace_way::staged || keep_staging(d.stage, &kept) != 0) return -1;
  d.notes.push_back("the old file now mixes old and new bytes; the whole copy is kept in " + kept);
  return 0;
}

int finish_destination(destination& d, long long length) {
  if (drive_file* f = drive_file_of(d.fd)) {
    const int result = f->finish(length);
    remove_drive_file(d.fd);
    d.fd = -1;
    return result;
  }
  if (d.fd < 0) return fail_with(EBADF);
  int r = d.way == replace_way::rename ? finish_new_file(d) : finish_in_place(d, length);
  if (r == 0 && d.way == replace_way::rename) r = flush_folder(d);
  if (r != 0) {
    abandon_destination(d);
    return -1;
  }
  close_folders(d);
  return 0;
}

void abandon_destination(destination& d) {
  int error = errno;
  if (drive_file* f = drive_file_of(d.fd)) {
    f->abandon();
    remove_drive_file(d.fd);
    d.fd = -1;
    errno = error;
    return;
  }
  if (d.way == replace_way::rename) {
    remove_temporary(d.file);
    d.fd = -1;
  } else {
    close_keeping_errno(d.fd);
  }
  drop_staging(d.stage);
  close_folders(d);
  errno = error;
}

}  // namespace dos

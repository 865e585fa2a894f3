// DOS file and directory services on host files.
//
// <fcntl.h> defines O_RDONLY, O_WRONLY and O_RDWR as macros, which would rewrite the
// DOS constants of files.h; the host values are taken first and the macros dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int host_rdonly = O_RDONLY;
constexpr int host_wronly = O_WRONLY;
constexpr int host_rdwr = O_RDWR;
}  // namespace
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR

#include "platform/dos/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/handles.h"
#include "platform/dos/host_drive.h"
#include "platform/dos/host_listing.h"
#include "platform/dos/resolved.h"
#include "platform/dos/walk.h"

namespace dos {

namespace {

constexpr int FA_RDONLY = 0x01;  // DOS attribute bit: read-only

// The DOS read-only attribute: a file that nobody may write. Root could write it on
// the host, but a DOS program must not.
bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

int close_keeping_errno(int fd, int error) {
  ::close(fd);
  errno = error;
  return -1;
}

int fail(int error) {
  errno = error;
  return -1;
}

// The run's record of a path that must name an existing entry (resolved.h); null with
// errno set when it does not.
const walked_path* existing(const char* path) {
  const resolved_path& r = resolve(path);
  if (!r.drive_exists) {
    errno = ENOENT;
    return nullptr;
  }
  errno = r.at.error != 0 ? r.at.error : ENOENT;
  return r.at.error == 0 && r.at.exists ? &r.at : nullptr;
}

// The entry found, held as a path only (O_PATH opens nothing, so a FIFO or a device
// cannot make it wait) and looked at again: the walk saw it earlier in the run, but the
// folder may have changed since. An entry that has become a symlink is not followed.
unique_fd inspect(const walked_path& found, struct stat& st) {
  const char* name = found.name.empty() ? "." : found.name.c_str();
  unique_fd entry(::openat(found.folder.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return entry;
  if (::fstat(entry.get(), &st) != 0) return unique_fd();
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return unique_fd();
  }
  return entry;
}

// Opening a FIFO waits for its other end, and a socket cannot be opened: neither is a
// file to copy from or to.
int refuse_non_file(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return ENXIO;
  return 0;
}

// A disk (or a partition) named as a file to write: a typed /dev/sdb must never become
// the copy.
int refuse_disk(const struct stat& st) { return S_ISBLK(st.st_mode) ? ENOTBLK : 0; }

// The name by which the kernel opens the very file an O_PATH descriptor holds, without
// looking up any path again.
struct reopen_name {
  char text[32];
  explicit reopen_name(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

bool proc_mounted() { return ::access("/proc/self/fd", F_OK) == 0; }

// Opens the inspected entry for reading or writing: through /proc/self/fd/N, which names
// the very file inspected; where /proc is not mounted, by its name in the folder found,
// without following a link, and only when it is still the file inspected. Nothing is
// waited for (a device line without carrier would make open wait): the handle is then
// made blocking as usual.
int reopen(const walked_path& found, int entry, const struct stat& st, int flags) {
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(reopen_name(entry).text, flags);
  if (fd < 0 && errno == ENOENT && !proc_mounted()) {
    fd = ::openat(found.folder.get(), found.name.empty() ? "." : found.name.c_str(), flags | O_NOFOLLOW);
    struct stat now;
    if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
      return close_keeping_errno(fd, ENOENT);  // another file took the name since
    }
  }
  if (fd < 0) return -1;
  int fl = ::fcntl(fd, F_GETFL);
  if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) return close_keeping_errno(fd, errno);
  return fd;
}

// The open flags of a stream mode; the file exists already, so nothing is created.
int stream_flags(const char* mode) {
  bool both = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w':
      return (both ? host_rdwr : host_wronly) | O_TRUNC;
    case 'a':
      return (both ? host_rdwr : host_wronly) | O_APPEND;
    default:
      return both ? host_rdwr : host_rdonly;
  }
}

}  // namespace

int host_access_mode(int access) {
  if ((access & O_RDWR) != 0 || (access & 3) == 3) return host_rdwr;
  if ((access & 3) == O_WRONLY) return host_wronly;
  if ((access & 3) == O_RDONLY) return host_rdonly;
  return -1;
}

int host::open(const char* path, int access) {
  const int flags = host_access_mode(access);
  if (flags < 0) return fail(EINVAL);
  const walked_path* found = existing(path);
  if (found == nullptr) return -1;
  struct stat st;
  unique_fd entry = inspect(*found, st);
  if (!entry) return -1;
  if (int error = refuse_non_file(st)) return fail(error);
  // Bytes always pass unchanged: O_BINARY needs nothing here.
  return reopen(*found, entry.get(), st, flags);
}

int host::_creat(const char* path, int attrib) {
  mode_t mode = (attrib & FA_RDONLY) != 0 ? 0444 : 0666;
  const resolved_path& r = resolve(path);
  if (!r.drive_exists) return fail(ENOENT);
  const walked_path& found = r.at;
  if (found.error != 0) return fail(found.error);
  if (found.name.empty()) return fail(EISDIR);
  // A new file is made with O_EXCL so that an existing one can be told apart and its
  // read-only attribute honoured; the loop covers an entry removed or replaced in
  // between, which is then looked at again in the same folder.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::openat(found.folder.get(), found.name.c_str(), host_rdwr | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;

    struct stat st;
    unique_fd entry = inspect(found, st);
    if (!entry) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (int error = refuse_non_file(st)) return fail(error);
    if (int error = refuse_disk(st)) return fail(error);
    if (read_only(st)) return fail(EACCES);
    fd = reopen(found, entry.get(), st, host_rdwr);
    if (fd < 0) return -1;
    // Devices (/dev/null, /dev/full) are written as they are.
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return close_keeping_errno(fd, errno);
    return fd;
  }
  return fail(ENOENT);
}

int read(int handle, void* buf, unsigned len) {
  if (drive_file* f = drive_file_of(handle)) return static_cast<int>(f->read(buf, len > INT_MAX ? INT_MAX : len));
  if (len > INT_MAX) len = INT_MAX;  // fewer bytes than asked is a valid answer
  for (;;) {
    ssize_t n = ::read(handle, buf, len);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

int write(int handle, const void* buf, unsigned len) {
  if (len > INT_MAX) {
    errno = EINVAL;
    return -1;
  }
  if (drive_file* f = drive_file_of(handle)) return static_cast<int>(f->write(buf, len));
  const char* p = static_cast<const char*>(buf);
  unsigned done = 0;
  while (done < len) {
    ssize_t n = ::write(handle, p + done, len - done);
    if (n > 0) {
      done += static_cast<unsigned>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // A full disk (or the file size limit) after some bytes: DOS reports the short
    // count without an error, and the caller sees that fewer were written.
    if ((errno == ENOSPC || errno == EFBIG) && done > 0) break;
    return -1;
  }
  return static_cast<int>(done);
}

int close(int handle) {
  if (drive_file* f = drive_file_of(handle)) {
    int result = f->close();
    remove_drive_file(handle);
    return result;
  }
  return ::close(handle);
}

long filelength(int handle) {
  if (drive_file* f = drive_file_of(handle)) return f->length();
  struct stat st;
  if (::fstat(handle, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

int host::access(const char* path, int mode) {
  const walked_path* found = existing(path);
  if (found == nullptr) return -1;
  // Mode 2 asks for write permission, which only the read-only attribute takes away.
  if ((mode & 2) != 0 && read_only(found->st)) return fail(EACCES);
  return 0;
}

int host::mkdir(const char* path) {
  const resolved_path& r = resolve(path);
  if (!r.drive_exists) return fail(ENOENT);
  const walked_path& found = r.at;
  if (found.error != 0) return fail(found.error);
  if (found.exists) return fail(EEXIST);
  if (::mkdirat(found.folder.get(), found.name.c_str(), 0777) != 0) return -1;
  host_listing_added(found.folder.get(), found.name);
  return 0;
}

std::FILE* host::fopen(const char* path, const char* mode) {
  if (mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const walked_path* found = existing(path);
  if (found == nullptr) return nullptr;
  struct stat st;
  unique_fd entry = inspect(*found, st);
  if (!entry) return nullptr;
  int error = refuse_non_file(st);
  if (error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;  // a device has no length to take
  bool writes = std::strpbrk(mode, "wa+") != nullptr;
  if (error == 0 && writes && read_only(st)) error = EACCES;
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  // Streams are always untranslated: "t" has no meaning here; "e" is O_CLOEXEC.
  std::string host_mode;
  for (const char* m = mode; *m != '\0'; ++m) {
    if (*m != 't') host_mode += *m;
  }
  host_mode += 'e';
  std::FILE* stream = std::fopen(reopen_name(entry.get()).text, host_mode.c_str());
  if (stream != nullptr || errno != ENOENT || proc_mounted()) return stream;
  int fd = reopen(*found, entry.get(), st, stream_flags(mode));
  if (fd < 0) return nullptr;
  stream = ::fdopen(fd, host_mode.c_str());
  if (stream == nullptr) close_keeping_errno(fd, errno);
  return stream;
}

int fclose(std::FILE* stream) {
  if (stream == nullptr) return EOF;
  // A stream on a file of another drive owns the handle's descriptor: the file goes
  // first, then the stream closes the descriptor.
  const int handle = ::fileno(stream);
  if (drive_file* f = drive_file_of(handle)) {
    f->close();
    remove_drive_file(handle, false);
  }
  return std::fclose(stream);
}

bool host::is_device(const char* path) {
  const walked_path* found = existing(path);
  if (found == nullptr) return false;
  return S_ISCHR(found->st.st_mode) || S_ISBLK(found->st.st_mode);
}

bool host::same_file(int handle, const char* path) {
  // A file of another drive is no host file.
  if (drive_file_of(handle) != nullptr) return false;
  struct stat open_st;
  if (::fstat(handle, &open_st) != 0) return false;
  const walked_path* found = existing(path);
  if (found == nullptr) return false;
  return open_st.st_dev == found->st.st_dev && open_st.st_ino == found->st.st_ino;
}

}  // namespace dos

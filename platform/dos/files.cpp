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
#include <cstring>
#include <string>

#include "platform/dos/drives.h"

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

}  // namespace

int open(const char* path, int access) {
  int flags;
  if ((access & O_RDWR) != 0 || (access & 3) == 3) {
    flags = host_rdwr;
  } else if ((access & 3) == O_WRONLY) {
    flags = host_wronly;
  } else if ((access & 3) == O_RDONLY) {
    flags = host_rdonly;
  } else {
    errno = EINVAL;
    return -1;
  }
  std::string host;
  if (!resolve_path(path, host)) return -1;
  // Bytes always pass unchanged: O_BINARY needs nothing here.
  int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return close_keeping_errno(fd, errno);
  if (S_ISDIR(st.st_mode)) return close_keeping_errno(fd, EISDIR);
  return fd;
}

int _creat(const char* path, int attrib) {
  std::string host;
  if (!resolve_path(path, host)) return -1;
  mode_t mode = (attrib & FA_RDONLY) != 0 ? 0444 : 0666;
  // A new file is made with O_EXCL so that an existing one can be told apart and its
  // read-only attribute honoured; the loop covers a file removed in between.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(host.c_str(), host_rdwr | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;

    fd = ::open(host.c_str(), host_rdwr | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return close_keeping_errno(fd, errno);
    if (S_ISDIR(st.st_mode)) return close_keeping_errno(fd, EISDIR);
    if (read_only(st)) return close_keeping_errno(fd, EACCES);
    // Devices (/dev/null, /dev/full) are written as they are.
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return close_keeping_errno(fd, errno);
    return fd;
  }
  errno = ENOENT;
  return -1;
}

int read(int handle, void* buf, unsigned len) {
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

int close(int handle) { return ::close(handle); }

long filelength(int handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

int access(const char* path, int mode) {
  std::string host;
  if (!resolve_path(path, host)) return -1;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return -1;
  // Mode 2 asks for write permission, which only the read-only attribute takes away.
  if ((mode & 2) != 0 && read_only(st)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int mkdir(const char* path) {
  std::string host;
  if (!resolve_path(path, host)) return -1;
  return ::mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}

std::FILE* fopen(const char* path, const char* mode) {
  if (mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::string host;
  if (!resolve_path(path, host)) return nullptr;
  bool writes = std::strpbrk(mode, "wa+") != nullptr;
  struct stat st;
  if (writes && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_only(st)) {
    errno = EACCES;
    return nullptr;
  }
  // Streams are always untranslated: "t" has no meaning here; "e" is O_CLOEXEC.
  std::string host_mode;
  for (const char* m = mode; *m != '\0'; ++m) {
    if (*m != 't') host_mode += *m;
  }
  host_mode += 'e';
  std::FILE* stream = std::fopen(host.c_str(), host_mode.c_str());
  if (stream == nullptr) return nullptr;
  int error = 0;
  if (::fstat(fileno(stream), &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;  // a device or pipe has no length to take
  }
  if (error != 0) {
    std::fclose(stream);
    errno = error;
    return nullptr;
  }
  return stream;
}

int fclose(std::FILE* stream) { return stream != nullptr ? std::fclose(stream) : EOF; }

bool same_file(int handle, const char* path) {
  struct stat open_st;
  if (::fstat(handle, &open_st) != 0) return false;
  std::string host;
  if (!resolve_path(path, host)) return false;
  struct stat path_st;
  if (::stat(host.c_str(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

}  // namespace dos

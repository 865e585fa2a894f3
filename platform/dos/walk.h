// Finding what a DOS or host path names, on folder descriptors.
//
// A path on a drive letter is walked from the drive's root down, one component at a
// time, each folder opened beneath the one before it (openat with O_NOFOLLOW), so that
// no symlink and no folder swapped for one while the program runs can lead it outside
// the drive's folder. A symlink met on the way is read and followed only when its target
// lies inside the drive: under the root as BRAVEL_DRIVE_X gives it, or under that root's
// canonical path. Components match entries in any letter case; the names in a link's
// target match exactly, as the host names them.
//
// A host path (no drive letter) is walked the same way from the working directory or
// from "/", with the host's rules: its links are followed wherever they lead and ".."
// is the host's own.
//
// The result holds the descriptor of the folder that holds (or would hold) the entry and
// the entry's name in it; every later step acts on that descriptor, never on a path the
// kernel resolves again.
#pragma once

#include <sys/stat.h>

#include <string>

namespace dos {

// A descriptor that is closed when its owner goes.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds fd instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// What a path names.
//
//   error == 0, exists     the entry `name` exists in `folder`; `st` is its lstat (never a
//                          symlink: a last component that is a link leads to the entry
//                          the link names, in the folder that holds that entry);
//   error == 0, !exists    `folder` exists and has no such entry: `name` may be created;
//   error != 0             the path can be neither opened nor created (errno value:
//                          ENOENT for a missing folder or a dangling link, ENOTDIR, ELOOP
//                          after 40 links, EXDEV for a link that leads outside the drive,
//                          or what reading a link gave); `folder` is the deepest folder the
//                          walk reached, the one a new file would have landed on.
//
// An empty `name` means the path is the folder itself (a drive's root, "/", "."): it
// exists and `st` is the folder's. `folder` is an O_PATH descriptor: a base for *at()
// calls and fstatvfs; it is invalid only when not even the start could be opened (a
// drive whose folder is missing).
struct walked_path {
  unique_fd folder;
  std::string name;
  bool exists = false;
  struct stat st {};
  int error = 0;
  // The host path, for messages: a drive's root followed by the names walked (the folder
  // a link leads to, not the link); a host path as given, with the names as matched.
  std::string host;
};

// Walks dospath into out. Returns false, with errno set, only when the path names a drive
// letter that has no drive behind it (out.error is then ENOENT); in every other case out
// says what the path names, as above. typed, when given, is dospath as the user typed it
// before it was upper-cased for the screen: on a host path each component is looked up
// first exactly as typed, then as above (a name to be made keeps dospath's case).
bool walk_path(const char* dospath, walked_path& out, const char* typed = nullptr);

}  // namespace dos

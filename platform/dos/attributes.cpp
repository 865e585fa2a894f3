// Reading a replaced file's attributes and giving them to its successor (attributes.h).
#include "platform/dos/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dos {

namespace {

constexpr char access_acl[] = "system.posix_acl_access";
constexpr char default_acl[] = "system.posix_acl_default";

// Attributes that describe the old content or the old file's privileges, not the file.
bool never_carried(const std::string& name) {
  return name == "security.capability" || name == "security.ima" || name == "security.evm" || name == default_acl;
}

// The value of one attribute; -1 with errno (ENODATA: the file has none by that name).
int value_of(int fd, const char* name, std::string& out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
    if (n < 0) return -1;
    out.resize(static_cast<std::size_t>(n));
    n = ::fgetxattr(fd, name, out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return -1;  // it grew between the two calls: ask again
  }
  return -1;
}

// The names of the file's attributes, each ending in a NUL; empty where the file system
// has none at all.
int names_of(int fd, std::string& out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) {
      if (errno != ENOTSUP) return -1;
      out.clear();
      return 0;
    }
    out.resize(static_cast<std::size_t>(n));
    n = ::flistxattr(fd, out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return -1;
  }
  return -1;
}

// Sets name to value unless the file has that value already.
int set_if_different(int fd, const char* name, const std::string& value) {
  std::string now;
  if (value_of(fd, name, now) == 0 && now == value) return 0;
  return ::fsetxattr(fd, name, value.data(), value.size(), 0);
}

// An ACL as the kernel stores it in an attribute: a version, then entries of a tag, the
// permission bits and an id, all little-endian.
constexpr std::uint16_t acl_user_obj = 0x01, acl_group_obj = 0x04, acl_mask = 0x10, acl_other = 0x20;

std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

// The bits a default ACL gives a file made with mode: each class's entry limited by the
// mode's bits of that class (the mask stands for the group class where there is one).
bool mode_from_default_acl(const std::string& acl, mode_t mode, mode_t& out) {
  constexpr std::size_t header = 4, entry = 8;
  if (acl.size() < header || (acl.size() - header) % entry != 0) return false;
  int user = -1, group = -1, mask = -1, other = -1;
  for (std::size_t at = header; at < acl.size(); at += entry) {
    const std::uint16_t tag = le16(acl.data() + at);
    const int perm = le16(acl.data() + at + 2) & 7;
    if (tag == acl_user_obj) user = perm;
    if (tag == acl_group_obj) group = perm;
    if (tag == acl_mask) mask = perm;
    if (tag == acl_other) other = perm;
  }
  if (user < 0 || group < 0 || other < 0) return false;
  const int g = mask >= 0 ? mask : group;
  out = static_cast<mode_t>((user & (mode >> 6 & 7)) << 6 | (g & (mode >> 3 & 7)) << 3 | (other & (mode & 7)));
  return true;
}

}  // namespace

int read_attributes(int fd, file_attributes& out) {
  out = file_attributes{};
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  out.mode = st.st_mode & 07777;
  std::string names;
  if (names_of(fd, names) != 0) return -1;
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.empty() || never_carried(name)) continue;
    std::string value;
    if (value_of(fd, name.c_str(), value) != 0) {
      if (errno == ENODATA) continue;  // gone since it was listed
      return -1;
    }
    if (name == access_acl) {
      out.has_acl = true;
      out.acl = std::move(value);
    } else {
      out.others.push_back({std::move(name), std::move(value)});
    }
  }
  return 0;
}

int carry_owner(int fd, const file_attributes& a) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  if (st.st_uid == a.uid && st.st_gid == a.gid) return 0;
  const uid_t uid = st.st_uid == a.uid ? static_cast<uid_t>(-1) : a.uid;
  const gid_t gid = st.st_gid == a.gid ? static_cast<gid_t>(-1) : a.gid;
  return ::fchown(fd, uid, gid);
}

int carry_acl_and_others(int fd, const file_attributes& a) {
  if (a.has_acl) {
    if (set_if_different(fd, access_acl, a.acl) != 0) return -1;
  } else {
    // Only an ACL that is there is taken away: a file system that shows the file as
    // another user's (a share) would refuse even an empty removal.
    std::string given;
    if (value_of(fd, access_acl, given) == 0) {
      if (::fremovexattr(fd, access_acl) != 0 && errno != ENODATA) return -1;
    } else if (errno != ENODATA && errno != ENOTSUP) {
      return -1;
    }
  }
  for (const extended_attribute& x : a.others) {
    if (set_if_different(fd, x.name.c_str(), x.value) != 0) return -1;
  }
  return 0;
}

int carry_attributes(int fd, const file_attributes& a) {
  if (carry_owner(fd, a) != 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  if ((st.st_mode & 07777) != a.mode && ::fchmod(fd, a.mode) != 0) return -1;
  return carry_acl_and_others(fd, a);
}

mode_t new_file_mode(int dirfd, mode_t mode) {
  std::string acl;
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", dirfd);
  ssize_t n = ::getxattr(proc_path, default_acl, nullptr, 0);
  bool known = false;
  if (n > 0) {
    acl.resize(static_cast<std::size_t>(n));
    n = ::getxattr(proc_path, default_acl, acl.data(), acl.size());
    known = n > 0;
    if (known) acl.resize(static_cast<std::size_t>(n));
  } else if (n < 0 && errno == ENOENT) {
    // No /proc: the folder itself, where it may be read.
    int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      known = value_of(fd, default_acl, acl) == 0;
      ::close(fd);
    }
  }
  mode_t out;
  if (known && mode_from_default_acl(acl, mode, out)) return out;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask & 0777;
}

}  // namespace dos

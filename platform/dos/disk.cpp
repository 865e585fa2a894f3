// Free and total space of a drive, from the host file system under its root.
//
// A host file system has no clusters; its fragment size stands for the sector and a
// cluster is one sector, so df_avail * df_sclus * df_bsec is the free byte count.
#include "platform/dos/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "platform/dos/drives.h"

namespace dos {

namespace {

void no_drive(dfree* df) {
  df->df_avail = 0;
  df->df_total = 0;
  df->df_bsec = 0;
  df->df_sclus = NO_DRIVE;
}

void measure(const std::string& dir, dfree* df) {
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0) {
    no_drive(df);
    return;
  }
  df->df_avail = vfs.f_bavail;  // what an unprivileged user may still fill
  df->df_total = vfs.f_blocks;
  df->df_bsec = static_cast<std::uint32_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  df->df_sclus = 1;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory that holds path: "a/b" -> "a", "a" -> ".", "/a" -> "/".
std::string parent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void getdfree(int drive, dfree* df) {
  if (df == nullptr) return;
  char letter;
  if (drive == 0) {
    letter = 'C';  // the current drive; nothing here ever changes it
  } else if (drive >= 1 && drive <= 26) {
    letter = static_cast<char>('A' + drive - 1);
  } else {
    no_drive(df);
    return;
  }
  std::string root = drive_root(letter);
  if (root.empty()) {
    no_drive(df);
    return;
  }
  measure(root, df);
}

void getdfree_path(const char* path, dfree* df) {
  if (df == nullptr) return;
  std::string host;
  if (!resolve_path(path, host)) {
    no_drive(df);
    return;
  }
  // A file that does not exist yet lands on the file system of its nearest existing
  // directory. On a drive the walk stops at the drive's root.
  const char* p = path;
  while (*p == ' ') ++p;
  std::string stop = p[0] != '\0' && p[1] == ':' ? drive_root(p[0]) : std::string();
  std::string dir = host.empty() ? std::string(".") : host;
  while (!is_directory(dir)) {
    if (dir == stop || dir == "/" || dir == ".") {
      no_drive(df);
      return;
    }
    dir = parent(dir);
  }
  measure(dir, df);
}

}  // namespace dos

// Free and total space of a drive, from the host file system under its root.
//
// A host file system has no clusters; its fragment size stands for the sector and a
// cluster is one sector, so df_avail * df_sclus * df_bsec is the free byte count.
#include "platform/dos/disk.h"

#include <sys/statvfs.h>

#include <string>

#include "platform/dos/drive.h"
#include "platform/dos/drives.h"
#include "platform/dos/host_drive.h"
#include "platform/dos/resolved.h"

namespace dos {

namespace {

void no_drive(dfree* df) {
  df->df_avail = 0;
  df->df_total = 0;
  df->df_bsec = 0;
  df->df_sclus = NO_DRIVE;
}

void fill(const struct statvfs& vfs, dfree* df) {
  df->df_avail = vfs.f_bavail;  // what an unprivileged user may still fill
  df->df_total = vfs.f_blocks;
  df->df_bsec = static_cast<std::uint32_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  df->df_sclus = 1;
}

void measure(const std::string& dir, dfree* df) {
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0) return no_drive(df);
  fill(vfs, df);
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
  drive_of_letter(letter).getdfree_drive(letter, df);
}

void host::getdfree_drive(char letter, dfree* df) {
  std::string root = drive_root(letter);
  if (root.empty()) {
    no_drive(df);
    return;
  }
  measure(root, df);
}

void host::getdfree_path(const char* path, dfree* df) {
  // A file lands in the folder that holds its name, which may be a mount of its own below
  // a drive's root. A path that can be neither opened nor created is measured where its
  // walk stopped: the step that opens or creates it then reports the failure.
  const resolved_path& found = resolve(path);
  struct statvfs vfs;
  if (!found.drive_exists || !found.at.folder || ::fstatvfs(found.at.folder.get(), &vfs) != 0) return no_drive(df);
  fill(vfs, df);
}

}  // namespace dos

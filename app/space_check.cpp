// The free-space check before a transfer, and the drive query behind it.
#include <cerrno>
#include <climits>
#include <cstdio>

#include "app/bravel.h"
#include "platform/console/conio.h"
#include "platform/dos/dos.h"

namespace {

// The destination whose space is being measured, for the report of a failed query.
const char* measured_path = nullptr;

// Free (1) or total (2) bytes from a drive query; a failed query ends the program.
// The program asks only for the free bytes; the total is kept so that disk_space stays
// the whole drive query (free or total), and it costs nothing.
long dfree_bytes(const dos::dfree& dfinfo, int free_vs_total) {
  if (dfinfo.df_sclus == dos::NO_DRIVE) {
    con::printf("Error in getdfree\n");
    report_ending(measured_path, "cannot measure the free space on the destination's drive");
    dos::exit(EXIT_FAILED);
  }
  unsigned long bytes_per_cluster = static_cast<unsigned long>(dfinfo.df_sclus) * dfinfo.df_bsec;
  unsigned long clusters;
  switch (free_vs_total) {
    case 1:
      clusters = dfinfo.df_avail;
      break;
    case 2:
      clusters = dfinfo.df_total;
      break;
    default:
      con::printf("Second parameter to function disk_space was not 1 or 2\n");
      report_ending(nullptr, "internal error: the drive query asked for neither the free nor the total bytes");
      dos::exit(EXIT_REFUSED);
  }
  if (bytes_per_cluster != 0 && clusters > LONG_MAX / bytes_per_cluster) return LONG_MAX;
  return static_cast<long>(clusters * bytes_per_cluster);
}

// Free bytes of the file system of the folder that receives a DOS or host path.
long path_disk_space(const char* path) {
  dos::dfree dfinfo;
  dos::getdfree_path(path, &dfinfo);
  return dfree_bytes(dfinfo, 1);
}

}  // namespace

long disk_space(int drive_designator, int free_vs_total) {
  dos::dfree dfinfo;
  dos::getdfree(drive_designator, &dfinfo);
  return dfree_bytes(dfinfo, free_vs_total);
}

void is_space_avail(const char* src, const char* dest, long ow_filesize) {
  std::FILE* source = dos::fopen(src, "r");
  if (source == nullptr) fatal_window(" ERROR Opening File ", " Error opening source file.", {src, errno});
  long filesize = dos::filelength(fileno(source));
  if (filesize == -1) fatal_window(" ERROR File Length ", " Error getting file length", {src, errno});
  dos::fclose(source);

  // Negative when the file being replaced is the longer one.
  long space_needed = filesize - ow_filesize;

  // The file lands in the folder that receives it, which may be a file system of its own
  // mounted below a drive's root: that folder is measured, on a drive letter as on a host
  // path. A letter with no drive behind it fails the query, as the drive query would.
  dos::fnsplit(dest, drive, dir, filename, ext);
  measured_path = dest;
  long diskspace = path_disk_space(dest);

  if (space_needed > diskspace) {
    // Not registered: the window stays on the screen after the program has ended.
    makewindow(5, 10, 70, 11, 0x74, 2, " ERROR Available Disk Space ");
    con::textattr(0x70);
    con::cprintf(" Insufficient destination disk space available for file transfer\n\r");
    con::cprintf("    Needed space = %ld   Available disk space = %ld", space_needed, diskspace);
    char what[128];
    std::snprintf(what, sizeof what, "not enough space on the destination (needed %ld, available %ld)", space_needed,
                  diskspace);
    report_ending(dest, what);
    close_out();
    dos::exit(EXIT_REFUSED);
  }
}

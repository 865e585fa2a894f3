// Free and total space of a drive.
#pragma once

#include <cstdint>

namespace dos {

// Cluster figures of a drive. The fields are wide enough for today's disks.
struct dfree {
  std::uint64_t df_avail;  // free clusters (for an unprivileged user)
  std::uint64_t df_total;  // all clusters
  std::uint32_t df_bsec;   // bytes per sector
  std::uint32_t df_sclus;  // sectors per cluster; 0xFFFF when there is no such drive
};

constexpr std::uint32_t NO_DRIVE = 0xFFFF;

// Drive 0 is the current drive (C:), 1 A:, 2 B:, ... 26 Z:. For a number that names no
// drive, df_sclus becomes 0xFFFF and the other fields mean nothing.
void getdfree(int drive, dfree* df);
// The same figures for the file system of the folder that receives the given DOS or host
// path: the folder that holds its last component, or the deepest folder of it that exists.
void getdfree_path(const char* path, dfree* df);

}  // namespace dos

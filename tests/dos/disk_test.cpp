#include "platform/dos/disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/dos/resolved.h"
#include "tests/dos/dos_fixture.h"

namespace {

using dostest::make_dir;
using dostest::ScopedCwd;
using dostest::ScopedEnv;
using dostest::TempDir;
using dostest::write_file;

// tmpfs when the machine has one at /dev/shm: a file system of its own, unlike /tmp.
std::string memory_fs() {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "";
}

struct vfs {
  unsigned long long bavail;
  unsigned long long blocks;
  unsigned long frsize;
};

vfs host_figures(const std::string& path) {
  struct statvfs s;
  EXPECT_EQ(::statvfs(path.c_str(), &s), 0) << path;
  return {s.f_bavail, s.f_blocks, s.f_frsize != 0 ? s.f_frsize : s.f_bsize};
}

// The figures of df are those of the file system holding dir. The free count may
// move while the test runs, so it must lie between two readings taken around the query.
template <typename Query>
void expect_figures_of(const std::string& dir, Query query) {
  // Each query is a run of its own: the tests change the folders between them.
  dos::forget_run();
  vfs before = host_figures(dir);
  dos::dfree df{1, 1, 1, 1};
  query(&df);
  vfs after = host_figures(dir);
  EXPECT_EQ(df.df_sclus, 1u);
  EXPECT_EQ(df.df_bsec, before.frsize);
  EXPECT_EQ(df.df_total, before.blocks);
  EXPECT_GE(df.df_avail, std::min(before.bavail, after.bavail));
  EXPECT_LE(df.df_avail, std::max(before.bavail, after.bavail));
}

class DiskTest : public ::testing::Test {
 protected:
  TempDir drive_{memory_fs()};
  ScopedEnv drive_x_{"BRAVEL_DRIVE_X", drive_.path().c_str()};
  ScopedEnv drive_q_{"BRAVEL_DRIVE_Q", nullptr};
};

TEST_F(DiskTest, DriveFiguresAreThoseOfItsRootsFileSystem) {
  expect_figures_of(drive_.path(), [](dos::dfree* df) { dos::getdfree(24, df); });
}

TEST_F(DiskTest, DriveZeroIsC) {
  ScopedEnv c("BRAVEL_DRIVE_C", drive_.path().c_str());
  expect_figures_of(drive_.path(), [](dos::dfree* df) { dos::getdfree(0, df); });
  expect_figures_of(drive_.path(), [](dos::dfree* df) { dos::getdfree(3, df); });
}

TEST_F(DiskTest, NumbersNamingNoDriveFail) {
  std::string missing = drive_ / "missing";
  ScopedEnv gone("BRAVEL_DRIVE_G", missing.c_str());
  ScopedEnv empty("BRAVEL_DRIVE_E", "");
  for (int drive : {-64, -1, 27, 100, 17 /* Q: unset */, 5 /* E: empty */, 7 /* G: root missing */}) {
    dos::dfree df{1, 1, 1, 1};
    dos::getdfree(drive, &df);
    EXPECT_EQ(df.df_sclus, dos::NO_DRIVE) << "drive " << drive;
  }
}

TEST_F(DiskTest, PathFiguresComeFromTheNearestExistingDirectory) {
  make_dir(drive_ / "Sub");
  write_file(drive_ / "File.Txt", "");
  for (const char* path : {"X:\\SUB\\NEW.TXT", "X:\\NOPE\\DEEPER\\NEW.TXT", "X:\\FILE.TXT\\INSIDE", "X:", "X:\\SUB"}) {
    SCOPED_TRACE(path);
    expect_figures_of(drive_.path(), [&](dos::dfree* df) { dos::getdfree_path(path, df); });
  }
}

TEST_F(DiskTest, PathFiguresFollowTheFileSystemTheFileLandsOn) {
  // A drive on the ordinary disk with another file system mounted below its root: the
  // whole host as Y:, where /dev/shm is a mount of its own. A new file below the mount
  // is measured there, not on the drive's root.
  TempDir disk;
  if (host_figures(disk.path()).blocks == host_figures(drive_.path()).blocks) {
    GTEST_SKIP() << disk.path() << " and " << drive_.path() << " look like one file system";
  }
  ScopedEnv y("BRAVEL_DRIVE_Y", "/");
  std::string on_mount = "Y:" + drive_.path() + "/NOPE/NEW.TXT";
  std::string on_disk = "y:" + disk.path() + "/Nope/New.Txt";
  expect_figures_of(drive_.path(), [&](dos::dfree* df) { dos::getdfree_path(on_mount.c_str(), df); });
  expect_figures_of(disk.path(), [&](dos::dfree* df) { dos::getdfree_path(on_disk.c_str(), df); });

  // A link inside a drive that leads out of it is not followed: the path is measured
  // where its walk stopped, the drive's own folder.
  ASSERT_EQ(::symlink(drive_.path().c_str(), (disk / "Elsewhere").c_str()), 0);
  ScopedEnv w("BRAVEL_DRIVE_W", disk.path().c_str());
  expect_figures_of(disk.path(), [](dos::dfree* df) { dos::getdfree_path("W:\\ELSEWHERE\\NOPE\\NEW.TXT", df); });

  // Host paths follow their links: relative ones from the working directory, absolute
  // ones as given.
  ScopedCwd cwd(disk.path());
  expect_figures_of(disk.path(), [](dos::dfree* df) { dos::getdfree_path("nope\\new.txt", df); });
  expect_figures_of(drive_.path(), [](dos::dfree* df) { dos::getdfree_path("elsewhere\\nope\\new.txt", df); });
  std::string absolute = drive_.path() + "/nope/new.txt";
  expect_figures_of(drive_.path(), [&](dos::dfree* df) { dos::getdfree_path(absolute.c_str(), df); });
}

TEST_F(DiskTest, PathFiguresFailWithoutADrive) {
  std::string missing = drive_ / "missing";
  ScopedEnv gone("BRAVEL_DRIVE_G", missing.c_str());
  for (const char* path : {"Q:\\NEW.TXT", "1:\\NEW.TXT", "G:\\A\\NEW.TXT"}) {
    dos::dfree df{1, 1, 1, 1};
    dos::getdfree_path(path, &df);
    EXPECT_EQ(df.df_sclus, dos::NO_DRIVE) << path;
  }
}

}  // namespace

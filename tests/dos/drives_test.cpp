/*
 * Checks how drive letters become host directories and how DOS paths become host paths. Letters
 * are backed by environment variables, and C: falls back to a data directory that is made on
 * demand. The path tests fill the fixture's X: with a small tree and compare what resolve_path
 * leaves in its out argument. Environment and working directory belong to the whole process, so
 * each change sits in a scoped object that must outlive the queries depending on it.
 */
#include "platform/dos/drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tests/dos/dos_fixture.h"

namespace {

using dostest::DriveTest;
using dostest::make_dir;
using dostest::ScopedCwd;
using dostest::ScopedEnv;
using dostest::TempDir;
using dostest::write_file;

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// DOS paths always in backslashes, from a host path.
std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST_F(DriveTest, EitherCaseOfALetterNamesTheSameDrive) {
  EXPECT_EQ(dos::drive_root('X'), root_.path());
  EXPECT_EQ(dos::drive_root('x'), root_.path());
}

TEST_F(DriveTest, OnlyLettersWithARootAreDrives) {
  ScopedEnv empty("BRAVEL_DRIVE_E", "");
  EXPECT_EQ(dos::drive_root('Q'), "");
  EXPECT_EQ(dos::drive_root('E'), "");
  // '@' and '[' are the neighbours of 'A' and 'Z', '`' and '{' those of 'a' and 'z', so a range
  // check off by one shows here.
  for (char c : {'1', '@', '[', '`', '{', ':', '\\', '\0'}) {
    EXPECT_EQ(dos::drive_root(c), "") << "char " << int(c);
  }
}

TEST_F(DriveTest, RootLosesTrailingSlashes) {
  std::string with_slash = root_.path() + "//";
  ScopedEnv y("BRAVEL_DRIVE_Y", with_slash.c_str());
  EXPECT_EQ(dos::drive_root('Y'), root_.path());
  ScopedEnv z("BRAVEL_DRIVE_Z", "/");
  EXPECT_EQ(dos::drive_root('Z'), "/");
}

// C: without BRAVEL_DRIVE_C lives in the user's data directory.
class DefaultDriveC : public ::testing::Test {
 protected:
  // Must be declared before home_env_, whose initialiser reads its path: members are built in
  // order of declaration.
  TempDir home_;
  ScopedEnv drive_c_{"BRAVEL_DRIVE_C", nullptr};
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_{"XDG_DATA_HOME", nullptr};
};

TEST_F(DefaultDriveC, IsMadeUnderHomeOnFirstUse) {
  std::string expected = home_ / ".local/share/bravel/drive_c";
  // Proves that the fresh home has no such directory yet, so the later check can only be met by
  // the drive_root call in between.
  ASSERT_FALSE(is_directory(expected));
  EXPECT_EQ(dos::drive_root('C'), expected);
  EXPECT_TRUE(is_directory(expected));
  EXPECT_EQ(dos::drive_root('c'), expected);
}

TEST_F(DefaultDriveC, FollowsXdgDataHome) {
  // Neither "data" nor "deeper" exists, so the whole chain of parents has to be made.
  std::string data = home_ / "data/deeper";
  ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
  EXPECT_EQ(dos::drive_root('C'), data + "/bravel/drive_c");
  EXPECT_TRUE(is_directory(data + "/bravel/drive_c"));
}

TEST_F(DefaultDriveC, EmptyVariablesCountAsUnset) {
  ScopedEnv xdg("XDG_DATA_HOME", "");
  ScopedEnv c("BRAVEL_DRIVE_C", "");
  EXPECT_EQ(dos::drive_root('C'), home_ / ".local/share/bravel/drive_c");
}

// The XDG rules: a relative XDG_DATA_HOME is invalid and ignored. Nothing is made under
// the working directory.
TEST_F(DefaultDriveC, RelativeXdgDataHomeIsIgnored) {
  // The working directory gets a private parent so that "../data" would land in there, where the
  // last check can look for it, and not in the shared temporary directory.
  TempDir parent;
  TempDir cwd(parent.path());
  {
    // The inner scope goes back to the old working directory before the TempDir under it is
    // removed.
    ScopedCwd in(cwd.path());
    for (const char* relative : {"data", "./data", "../data"}) {
      SCOPED_TRACE(relative);
      ScopedEnv xdg("XDG_DATA_HOME", relative);
      EXPECT_EQ(dos::drive_root('C'), home_ / ".local/share/bravel/drive_c");
    }
  }
  EXPECT_FALSE(is_directory(cwd / "data"));
  EXPECT_FALSE(is_directory(parent / "data"));
}

TEST_F(DefaultDriveC, GivesWayToBravelDriveC) {
  TempDir elsewhere;
  ScopedEnv c("BRAVEL_DRIVE_C", elsewhere.path().c_str());
  EXPECT_EQ(dos::drive_root('C'), elsewhere.path());
  // With the variable set, the default directory must not even be created.
  EXPECT_FALSE(is_directory(home_ / ".local"));
}

// A drive holding names that differ only in case.
class ResolveTest : public DriveTest {
 protected:
  // The pairs "dup"/"DUP" and "aB"/"Ab" are separate files only on a file system that tells case
  // apart.
  void SetUp() override {
    make_dir(host("Net"));
    make_dir(host("Net/Sub"));
    write_file(host("Net/Report.Text"), "report");
    write_file(host("dup"), "lower");
    write_file(host("DUP"), "upper");
    make_dir(host("Pair"));
    write_file(host("Pair/aB"), "");
    write_file(host("Pair/Ab"), "");
  }

  std::string resolved(const std::string& dospath) {
    // A preset value that no case expects, so a call that reports success without filling out is
    // caught.
    std::string out = "unchanged";
    EXPECT_TRUE(dos::resolve_path(dospath.c_str(), out)) << dospath;
    return out;
  }
};

// The walk replaces each component by the entry it matches. Upper case sorts before lower case in
// bytes, so "X:\Dup", with no exact match, gives "DUP", and "X:\PAIR\AB" gives "Ab" before "aB".
// On a drive ".." is worked out in the text: "NOPE\.." cancels itself although NOPE does not
// exist.
TEST_F(ResolveTest, DrivePathsMatchEntriesInAnyCaseWithinTheRoot) {
  struct {
    const char* dos;
    const char* host;  // below the drive's root; empty for the root itself
  } const cases[] = {
      {"X:\\NET\\REPORT.TEXT", "Net/Report.Text"},
      {"x:/net/report.text", "Net/Report.Text"},
      {"X:\\Net\\Report.Text", "Net/Report.Text"},
      {"X:\\NET/SUB", "Net/Sub"},
      {"X:\\NET\\", "Net"},
      {"   X:\\NET\\REPORT.TEXT", "Net/Report.Text"},
      // Exact names win; otherwise the first in byte order.
      {"X:\\dup", "dup"},
      {"X:\\DUP", "DUP"},
      {"X:\\Dup", "DUP"},
      {"X:\\PAIR\\AB", "Pair/Ab"},
      {"X:\\PAIR\\aB", "Pair/aB"},
      // Names that do not exist keep their case, and so does everything after them.
      {"X:\\NET\\NewFile.Txt", "Net/NewFile.Txt"},
      {"X:\\Nope\\NET\\Report.TEXT", "Nope/NET/Report.TEXT"},
      {"X:\\NET\\REPORT.TEXT\\Inside", "Net/Report.Text/Inside"},
      // Empty components and "." change nothing.
      {"X:\\\\NET\\\\\\REPORT.TEXT", "Net/Report.Text"},
      {"X:\\.\\NET\\.\\REPORT.TEXT", "Net/Report.Text"},
      // ".." never climbs above the root.
      {"X:\\..\\NET", "Net"},
      {"X:\\..\\..\\..\\NET\\REPORT.TEXT", "Net/Report.Text"},
      {"X:\\NET\\..\\..\\NET\\SUB", "Net/Sub"},
      {"X:\\NOPE\\..\\NET\\REPORT.TEXT", "Net/Report.Text"},
      {"X:\\NET\\SUB\\..", "Net"},
      {"X:\\..", ""},
      // The current directory of every drive is its root.
      {"X:NET\\REPORT.TEXT", "Net/Report.Text"},
      {"X:..\\NET", "Net"},
      {"X:", ""},
      {"X:\\", ""},
  };
  for (const auto& c : cases) {
    // The root is compared bare, since host("") would add a trailing slash that the result does
    // not have.
    std::string expected = c.host[0] == '\0' ? root_.path() : host(c.host);
    EXPECT_EQ(resolved(c.dos), expected) << c.dos;
  }
}

// Without a drive, ".." stays in the result, because on the host it may follow a link. In
// "nope\..\net" the first name is missing, so the rest stays as typed and "net" does not become
// "Net".
TEST_F(ResolveTest, HostPathsMatchEntriesInAnyCaseAndKeepDotDot) {
  ScopedCwd cwd(root_.path());
  struct {
    const char* dos;
    const char* host;
  } const cases[] = {
      {"net\\report.text", "Net/Report.Text"},
      {"NET/SUB", "Net/Sub"},
      {".\\net\\.\\sub", "Net/Sub"},
      {"net\\\\sub\\", "Net/Sub"},
      {"  net", "Net"},
      {"net\\..\\NET\\report.text", "Net/../Net/Report.Text"},
      {"nope\\..\\net", "nope/../net"},
      {"NewName.TXT", "NewName.TXT"},
      {".", "."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.dos), c.host) << c.dos;
}

TEST_F(ResolveTest, HostPathsMayClimbAboveTheWorkingDirectory) {
  ScopedCwd cwd(root_.path());
  // The root's own last component, so that going up one level and down again ends in the same
  // tree.
  std::string base = root_.path().substr(root_.path().rfind('/') + 1);
  EXPECT_EQ(resolved("..\\" + base + "\\NET\\REPORT.TEXT"), "../" + base + "/Net/Report.Text");
  // Replaces the working directory set above; it ends first, so the two are undone in the right
  // order.
  ScopedCwd deeper(host("Net/Sub"));
  EXPECT_EQ(resolved("..\\..\\PAIR\\ab"), "../../Pair/Ab");
}

TEST_F(ResolveTest, AbsoluteHostPathsStartAtTheHostRoot) {
  EXPECT_EQ(resolved(backslashed(root_.path()) + "\\NET\\REPORT.TEXT"), host("Net/Report.Text"));
  EXPECT_EQ(resolved(root_.path() + "/net/sub/"), host("Net/Sub"));
  EXPECT_EQ(resolved("\\"), "/");
  EXPECT_EQ(resolved("/"), "/");
}

TEST_F(ResolveTest, PathsOnMissingDrivesFail) {
  ScopedEnv empty("BRAVEL_DRIVE_E", "");
  // A colon in second place makes it a drive path even after a character that is no letter, so
  // "1:\X" and "::" fail and are not looked up as host names.
  for (const char* path : {"Q:\\X", "q:x", "Q:", "E:\\X", "1:\\X", "@:\\X", "::"}) {
    std::string out = "unchanged";
    // Cleared each time, so ENOENT must come from this call and not from the path before it.
    errno = 0;
    EXPECT_FALSE(dos::resolve_path(path, out)) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
}

}  // namespace

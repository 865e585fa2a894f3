// The walk of a path on folder descriptors: symlinks planted in a drive, the drive's
// boundary, trailing blanks, and a folder swapped for a link while files are opened.
#include <fcntl.h>
namespace {
constexpr int host_rdonly = O_RDONLY;
}  // namespace
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR

#include "platform/dos/walk.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/dos/files.h"
#include "platform/dos/resolved.h"
#include "tests/dos/dos_fixture.h"

namespace {

using dostest::DriveTest;
using dostest::make_dir;
using dostest::read_file;
using dostest::ScopedEnv;
using dostest::TempDir;
using dostest::write_file;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Drive X: holds a folder and a file, and links of every kind; a folder outside the
// drive holds what no path on X: may reach.
class WalkTest : public DriveTest {
 protected:
  TempDir outside_;

  void SetUp() override {
    make_dir(host("Sub"));
    write_file(host("Sub/Inner.txt"), "inner");
    write_file(outside_ / "secret", "secret");
    make_dir(outside_ / "private");
    write_file(outside_ / "private/Inner.txt", "private");
    std::string out_rel = "../" + base_name(outside_.path());
    struct {
      const char* name;
      std::string target;
    } const links[] = {
        {"AbsOut", outside_ / "secret"},
        {"RelOut", out_rel + "/secret"},
        {"DirOut", outside_ / "private"},
        {"RelDirOut", out_rel + "/private"},
        {"AbsIn", host("Sub/Inner.txt")},
        {"RelIn", "Sub/Inner.txt"},
        {"DotIn", "./Sub/../Sub/Inner.txt"},
        {"DirIn", host("Sub")},
        {"Chain1", "Chain2"},
        {"Chain2", "Sub/Inner.txt"},
        {"ChainOut1", "ChainOut2"},
        {"ChainOut2", outside_ / "secret"},
        {"Dangling", "Sub/Nothing.txt"},
        {"DanglingOut", outside_ / "nothing"},
        {"CaseIn", "sub/inner.txt"},  // a target names host entries exactly
        {"Loop1", "Loop2"},
        {"Loop2", "Loop1"},
        {"Root", "."},
        {"Sub/Up", "../Sub/Inner.txt"},
        {"Sub/UpOut", "../../" + base_name(outside_.path()) + "/secret"},
    };
    for (const auto& l : links) ASSERT_EQ(::symlink(l.target.c_str(), host(l.name).c_str()), 0) << l.name;
  }

  static dos::walked_path walked(const char* path) {
    dos::walked_path w;
    EXPECT_TRUE(dos::walk_path(path, w)) << path;
    return w;
  }

  // The path leads to Sub/Inner.txt, named as in its folder; the folder found is Sub, so
  // that a rename there replaces the file, not a link on the way.
  void expect_inner(const char* path) {
    SCOPED_TRACE(path);
    dos::walked_path w = walked(path);
    EXPECT_EQ(w.error, 0);
    ASSERT_TRUE(w.exists);
    EXPECT_EQ(w.name, "Inner.txt");
    EXPECT_TRUE(same_inode(w.st, stat_of(host("Sub/Inner.txt"))));
    struct stat folder;
    ASSERT_EQ(::fstat(w.folder.get(), &folder), 0);
    EXPECT_TRUE(same_inode(folder, stat_of(host("Sub"))));
  }

  void expect_untouched_outside() {
    EXPECT_EQ(read_file(outside_ / "secret"), "secret");
    EXPECT_EQ(read_file(outside_ / "private/Inner.txt"), "private");
    EXPECT_FALSE(exists(outside_ / "nothing"));
    EXPECT_FALSE(exists(outside_ / "private/NEW.TXT"));
  }
};

TEST_F(WalkTest, LinksInsideTheDriveLeadToTheEntryTheyName) {
  for (const char* path : {"X:\\ABSIN", "X:\\RELIN", "X:\\DOTIN", "X:\\DIRIN\\INNER.TXT", "X:\\CHAIN1", "X:\\SUB\\UP",
                           "X:\\ROOT\\SUB\\INNER.TXT", "X:\\SUB\\INNER.TXT"}) {
    expect_inner(path);
    EXPECT_EQ(walked(path).host, host("Sub/Inner.txt"));
  }
  dos::walked_path root;
  ASSERT_TRUE(dos::walk_path("X:\\ROOT", root));
  EXPECT_EQ(root.error, 0);
  EXPECT_EQ(root.name, "");
  EXPECT_TRUE(S_ISDIR(root.st.st_mode));
}

TEST_F(WalkTest, LinksThatLeaveTheDriveOrLeadNowhereAreRefused) {
  struct {
    const char* path;
    int error;
  } const cases[] = {
      {"X:\\ABSOUT", EXDEV},          {"X:\\RELOUT", EXDEV},          {"X:\\DIROUT\\INNER.TXT", EXDEV},
      {"X:\\RELDIROUT\\NEW.TXT", EXDEV}, {"X:\\CHAINOUT1", EXDEV},       {"X:\\SUB\\UPOUT", EXDEV},
      {"X:\\DANGLING", ENOENT},       {"X:\\DANGLINGOUT", EXDEV},     {"X:\\CASEIN", ENOENT},
      {"X:\\LOOP1", ELOOP},           {"X:\\DIROUT\\..\\SUB", 0},  // ".." is applied before any link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    dos::walked_path w;
    ASSERT_TRUE(dos::walk_path(c.path, w));
    EXPECT_EQ(w.error, c.error);
    if (c.error == 0) continue;
    EXPECT_FALSE(w.exists);
    // The walk stopped inside the drive: that is where a new file would have landed.
    ASSERT_TRUE(w.folder);
    struct stat folder;
    ASSERT_EQ(::fstat(w.folder.get(), &folder), 0);
    EXPECT_TRUE(same_inode(folder, stat_of(root_.path())) || same_inode(folder, stat_of(host("Sub"))));
    EXPECT_EQ(w.host.compare(0, root_.path().size() + 1, root_.path() + "/"), 0) << w.host;
  }
}

TEST_F(WalkTest, NoFileServiceReachesPastTheDrive) {
  for (const char* path : {"X:\\ABSOUT", "X:\\RELOUT", "X:\\DIROUT\\INNER.TXT", "X:\\CHAINOUT1", "X:\\SUB\\UPOUT",
                           "X:\\DANGLING", "X:\\DANGLINGOUT", "X:\\DIROUT\\NEW.TXT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dos::open(path, dos::O_BINARY | dos::O_RDONLY), -1);
    EXPECT_EQ(dos::open(path, dos::O_BINARY | dos::O_WRONLY), -1);
    EXPECT_EQ(dos::fopen(path, "r"), nullptr);
    EXPECT_EQ(dos::fopen(path, "r+"), nullptr);
    EXPECT_EQ(dos::access(path, 0), -1);
    EXPECT_EQ(dos::_creat(path, 0), -1);
    EXPECT_EQ(dos::mkdir(path), -1);
    int fd = ::open((outside_ / "secret").c_str(), host_rdonly);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(dos::same_file(fd, path));
    ::close(fd);
  }
  expect_untouched_outside();
  EXPECT_FALSE(exists(host("Sub/Nothing.txt")));

  // The same links followed inside the drive: the file they lead to is the one written.
  int fd = dos::_creat("X:\\RELIN", 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dos::write(fd, "new", 3), 3);
  dos::close(fd);
  EXPECT_EQ(read_file(host("Sub/Inner.txt")), "new");
  struct stat link;
  ASSERT_EQ(::lstat(host("RelIn").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// Forty links in a row are followed, as the host follows them; one more is a loop.
TEST_F(WalkTest, FortyLinksAreFollowedAndNoMore) {
  for (int total : {40, 41}) {
    SCOPED_TRACE(std::to_string(total) + " links");
    std::string prefix = std::to_string(total);  // "L40_", built so GCC 12 raises no false -Wrestrict
    prefix.insert(0, 1, 'L');
    prefix += '_';
    ASSERT_EQ(::symlink("Sub/Inner.txt", host(prefix + "1").c_str()), 0);
    for (int i = 2; i <= total; ++i) {
      ASSERT_EQ(::symlink((prefix + std::to_string(i - 1)).c_str(), host(prefix + std::to_string(i)).c_str()), 0);
    }
    const std::string path = "X:\\" + prefix + std::to_string(total);
    dos::walked_path w = walked(path.c_str());
    EXPECT_EQ(w.error, total <= 40 ? 0 : ELOOP);
    EXPECT_EQ(w.exists, total <= 40);
  }
}

TEST_F(WalkTest, TheRootMayBeGivenThroughALinkAndLinksMayNameEitherForm) {
  TempDir aliases;
  std::string alias = aliases / "alias";
  ASSERT_EQ(::symlink(root_.path().c_str(), alias.c_str()), 0);
  ScopedEnv x("BRAVEL_DRIVE_X", alias.c_str());
  ASSERT_EQ(::symlink((alias + "/Sub/Inner.txt").c_str(), host("ViaAlias").c_str()), 0);
  ASSERT_EQ(::symlink((alias + "/../alias/Sub/Inner.txt").c_str(), host("ViaAliasDots").c_str()), 0);
  for (const char* path : {"X:\\VIAALIAS", "X:\\VIAALIASDOTS", "X:\\ABSIN", "X:\\RELIN"}) expect_inner(path);
  EXPECT_EQ(walked("X:\\ABSOUT").error, EXDEV);
}

TEST_F(WalkTest, HostPathsFollowTheirLinksWhereverTheyLead) {
  std::string path = host("AbsOut");
  dos::walked_path w;
  ASSERT_TRUE(dos::walk_path(path.c_str(), w));
  EXPECT_EQ(w.error, 0);
  EXPECT_TRUE(same_inode(w.st, stat_of(outside_ / "secret")));
  std::string through = host("DirOut/inner.txt");  // names still match in any case
  ASSERT_TRUE(dos::walk_path(through.c_str(), w));
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.name, "Inner.txt");
  EXPECT_TRUE(same_inode(w.st, stat_of(outside_ / "private/Inner.txt")));
}

TEST_F(WalkTest, MagicLinksOfProcAreNeverInsideADrive) {
  // /proc/self as a drive: fd/N names an open file by a text that may look like a path
  // below the drive's root, but it is a handle, not a path.
  int fd = ::open("/proc/self/status", host_rdonly | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ScopedEnv p("BRAVEL_DRIVE_P", "/proc/self");
  std::string path = "P:\\FD\\" + std::to_string(fd);
  dos::walked_path w;
  ASSERT_TRUE(dos::walk_path(path.c_str(), w));
  EXPECT_EQ(w.error, EXDEV);
  ::close(fd);
}

TEST_F(WalkTest, TrailingBlanksAreNoPartOfADriveName) {
  write_file(host("Out.Txt"), "old");
  struct {
    const char* path;
    const char* host;
  } const cases[] = {
      {"X:\\OUT.TXT ", "Out.Txt"},
      {"X:\\OUT.TXT   ", "Out.Txt"},
      {"X:\\SUB  \\INNER.TXT ", "Sub/Inner.txt"},
      {"X:\\SUB\\  \\INNER.TXT", "Sub/Inner.txt"},  // a name of blanks alone is no name
      {"X:\\NEW.TXT ", "NEW.TXT"},
      {"X:\\ SUB\\INNER.TXT", " SUB/INNER.TXT"},  // blanks before a name stay
  };
  for (const auto& c : cases) {
    dos::walked_path w;
    ASSERT_TRUE(dos::walk_path(c.path, w)) << c.path;
    EXPECT_EQ(w.host, host(c.host)) << c.path;
  }
  int fd = dos::_creat("X:\\OUT.TXT ", 0);
  ASSERT_GE(fd, 0);
  dos::close(fd);
  EXPECT_EQ(read_file(host("Out.Txt")), "");
  EXPECT_FALSE(exists(host("Out.Txt ")));
  EXPECT_FALSE(exists(host("OUT.TXT ")));

  // A host path keeps the host's rules: its blanks are part of the name.
  std::string blank = host("Out.Txt ");
  fd = dos::_creat(blank.c_str(), 0);
  ASSERT_GE(fd, 0);
  dos::close(fd);
  EXPECT_TRUE(exists(blank));
}

// Another process swaps a folder of the drive for a link to a folder outside it, over
// and over, while files in that folder are created, written, read and measured.
TEST_F(WalkTest, AFolderSwappedForALinkNeverRedirectsAnOpen) {
  make_dir(host("Swap"));
  write_file(host("Swap/Inner.txt"), "inside");
  std::string parked = host("Parked");
  std::string link_tmp = host("SwapLink");
  ASSERT_EQ(::symlink((outside_ / "private").c_str(), link_tmp.c_str()), 0);
  // One swap each round, while that round's calls run: wherever in them it falls, the
  // folder is back in place for what follows it, so some calls of every kind go through
  // however the machine is loaded, and others meet the link.
  std::atomic<bool> done{false};
  std::atomic<int> round{-1};
  std::thread swapper([&] {
    std::string swap = host("Swap");
    int swapped = -1;
    while (!done) {
      const int now = round.load();
      if (now == swapped) {
        std::this_thread::yield();
        continue;
      }
      swapped = now;
      // Swap -> Parked, then the link in its place, then back.
      if (::rename(swap.c_str(), parked.c_str()) != 0) continue;
      ::rename(link_tmp.c_str(), swap.c_str());
      std::this_thread::yield();
      ::rename(swap.c_str(), link_tmp.c_str());
      ::rename(parked.c_str(), swap.c_str());
    }
  });
  int opened = 0;
  const auto create = [&] {
    int fd = dos::_creat("X:\\SWAP\\NEW.TXT", 0);
    if (fd >= 0) {
      ++opened;
      dos::write(fd, "written", 7);
      dos::close(fd);
    }
  };
  for (int i = 0; i < 3000; ++i) {
    dos::forget_run();  // every round walks the paths afresh, as a new run would
    round = i;
    // The create goes first in half the rounds, last in the others.
    if (i % 2 == 0) create();
    int fd = dos::open("X:\\SWAP\\INNER.TXT", dos::O_BINARY | dos::O_RDWR);
    if (fd >= 0) {
      char buf[16] = {};
      int n = dos::read(fd, buf, sizeof buf);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "inside");
      dos::close(fd);
    }
    if (std::FILE* f = dos::fopen("X:\\SWAP\\INNER.TXT", "r")) {
      EXPECT_EQ(dos::filelength(fileno(f)), 6);
      dos::fclose(f);
    }
    if (i % 2 == 1) create();
  }
  done = true;
  swapper.join();
  EXPECT_GT(opened, 0) << "the swap never let a create through: the test shows nothing";
  expect_untouched_outside();
}

// Where /proc is not mounted (a bare container), an inspected file is opened by its
// name in the folder found instead of through /proc/self/fd, still never through a link.
// Run in a child with a mount namespace of its own, /proc taken away there.
TEST_F(WalkTest, FilesAreOpenedWithoutProcToo) {
  const std::string report = root_ / "report.txt";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/fd", F_OK) == 0) {
      ::_exit(3);
    }
    std::string got;
    int fd = dos::open("X:\\SUB\\INNER.TXT", dos::O_BINARY | dos::O_RDONLY);
    char buf[16];
    int n = fd >= 0 ? dos::read(fd, buf, sizeof buf) : -1;
    got += "read=" + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (fd >= 0) dos::close(fd);
    std::FILE* f = dos::fopen("X:\\RELIN", "r");
    got += " length=" + std::to_string(f != nullptr ? dos::filelength(fileno(f)) : -1);
    if (f != nullptr) dos::fclose(f);
    fd = dos::_creat("X:\\CHAIN1", 0);
    got += std::string(" written=") + (fd >= 0 && dos::write(fd, "new!", 4) == 4 ? "yes" : "no");
    if (fd >= 0) dos::close(fd);
    got += std::string(" out=") + (dos::open("X:\\ABSOUT", dos::O_BINARY | dos::O_RDONLY) < 0 ? "refused" : "opened");
    std::FILE* r = std::fopen(report.c_str(), "w");
    if (r != nullptr) {
      std::fputs(got.c_str(), r);
      std::fclose(r);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "/proc cannot be taken away in a mount namespace of its own here";
  EXPECT_EQ(read_file(report), "read=inner length=5 written=yes out=refused");
  EXPECT_EQ(read_file(host("Sub/Inner.txt")), "new!");
  expect_untouched_outside();
}

// A host path is looked up as it was typed before the screen upper-cased it: a name typed
// in the host's own case is that entry even beside another in other letters; a name not
// there as typed is found as before (the first in byte order without regard to case); a
// name to be made keeps the upper-cased form; a drive keeps its own rule.
TEST(TypedCase, HostPathNamesAreLookedUpAsTypedFirst) {
  TempDir dir;
  make_dir(dir / "data");
  make_dir(dir / "DATA");
  write_file(dir / "data/lower.txt", "the one typed");
  write_file(dir / "data/UPPER.TXT", "upper");
  write_file(dir / "DATA/other.txt", "other");
  struct Case {
    const char* typed;   // below dir
    bool exists;
    const char* folder;  // the folder reached, below dir
    const char* name;    // the entry's name there
  };
  const Case cases[] = {
      {"data/lower.txt", true, "data", "lower.txt"},
      {"data/upper.txt", true, "data", "UPPER.TXT"},
      {"Data/Lower.Txt", false, "DATA", "LOWER.TXT"},  // neither as typed: DATA, first in byte order
      {"DATA/other.txt", true, "DATA", "other.txt"},
      {"data/new.txt", false, "data", "NEW.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dos::forget_run();
    const std::string typed = dir / c.typed;
    std::string shown = typed;
    for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    dos::typed_as(shown.c_str(), typed.c_str());
    const dos::resolved_path& r = dos::resolve(shown.c_str());
    ASSERT_EQ(r.at.error, 0);
    EXPECT_EQ(r.at.exists, c.exists);
    EXPECT_EQ(r.at.name, c.name);
    EXPECT_TRUE(same_inode(stat_of(dir / c.folder), [&] {
      struct stat st {};
      ::fstat(r.at.folder.get(), &st);
      return st;
    }()));
    EXPECT_TRUE(dos::folder_chain_holds(shown.c_str(), r.at.folder.get())) << "the last check walks it the same way";
  }
}

TEST_F(DriveTest, TypedCaseIsNotUsedOnADrive) {
  make_dir(host("data"));
  make_dir(host("DATA"));
  write_file(host("data/lower.txt"), "typed");
  dos::typed_as("X:\\DATA\\LOWER.TXT", "X:\\data\\lower.txt");
  const dos::resolved_path& r = dos::resolve("X:\\DATA\\LOWER.TXT");
  EXPECT_FALSE(r.at.exists) << "a drive's names match as before: DATA, where there is no LOWER.TXT";
}

}  // namespace

// A path walked once per run: the steps of a download ask the DOS services about the
// same destination again, and what changed in its folder between them is seen on the
// folder's descriptor; before the copy takes its name, the path is walked once more.
#include <fcntl.h>
namespace {
constexpr int host_rdonly = O_RDONLY;
}  // namespace
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR

#include "platform/dos/resolved.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/dos/disk.h"
#include "platform/dos/files.h"
#include "platform/dos/replace.h"
#include "tests/dos/dos_fixture.h"

namespace {

namespace fs = std::filesystem;
using dostest::DriveTest;
using dostest::make_dir;
using dostest::read_file;
using dostest::TempDir;
using dostest::write_file;

const char* const kPath = "X:\\SUB\\FILE.TXT";
const std::string kNew = "the new content";

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool holds_temporary(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(".bravel-", 0) == 0) return true;
  }
  return false;
}

class StepsTest : public DriveTest {
 protected:
  void SetUp() override {
    write_file(src_dir_ / "SRC", kNew);
    src_ = ::open((src_dir_ / "SRC").c_str(), host_rdonly | O_CLOEXEC);
    ASSERT_GE(src_, 0);
    write_file(outside_ / "secret", "secret");
  }
  void TearDown() override { ::close(src_); }

  // A run of its own on a fresh X:\SUB, which holds FILE.TXT ("old") when asked to.
  void fresh_run(bool file_there) {
    dos::forget_run();
    for (const char* p : {"Sub", "Old"}) fs::remove_all(host(p));
    fs::remove_all(outside_ / "Sub");
    make_dir(host("Sub"));
    if (file_there) write_file(host("Sub/FILE.TXT"), "old");
  }

  // The copy's bytes into the destination, then its end.
  int copy_and_finish(dos::destination& d) {
    EXPECT_EQ(::write(d.fd, kNew.data(), kNew.size()), static_cast<ssize_t>(kNew.size()));
    return dos::finish_destination(d, static_cast<long long>(kNew.size()));
  }

  TempDir outside_;
  TempDir src_dir_;
  int src_ = -1;
};

// The entry's fate after the overwrite check (access, as Exists asks): the free-space
// check, the same-file check and the create then see it as it is now. A file that
// appeared meanwhile was never asked about and is not replaced.
TEST_F(StepsTest, AnEntryThatChangesAfterTheOverwriteCheckIsSeenAsItIsNow) {
  const std::string file = host("Sub/FILE.TXT");
  const struct {
    const char* label;
    bool there_before;
    std::function<void()> change;
    int refused;           // errno of a refused create; 0: the copy lands
    const char* left;      // what FILE.TXT then holds (null: the copy)
  } cases[] = {
      {"appears", false, [&] { write_file(file, "theirs"); }, EEXIST, "theirs"},
      {"goes", true, [&] { ::unlink(file.c_str()); }, 0, nullptr},
      {"is another file now", true,
       [&] {
         write_file(host("Sub/other"), "other");
         ::rename(host("Sub/other").c_str(), file.c_str());
       },
       0, nullptr},
      {"becomes a folder", true, [&] { ::unlink(file.c_str()), make_dir(file); }, EISDIR, ""},
      {"becomes a link out of the drive", true,
       [&] { ::unlink(file.c_str()), ::symlink((outside_ / "secret").c_str(), file.c_str()); }, ELOOP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fresh_run(c.there_before);
    EXPECT_EQ(dos::access(kPath, 0) == 0, c.there_before);
    c.change();
    dos::dfree df{};
    dos::getdfree_path(kPath, &df);
    EXPECT_NE(df.df_sclus, dos::NO_DRIVE);
    EXPECT_FALSE(dos::same_file(src_, kPath));
    dos::destination d;
    errno = 0;
    const int fd = dos::open_destination(d, kPath, src_);
    if (c.refused != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.refused);
      if (c.left[0] != '\0') {
        EXPECT_EQ(read_file(file), c.left);
      }
    } else {
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(copy_and_finish(d), 0);
      EXPECT_EQ(read_file(file), kNew);
    }
    EXPECT_EQ(read_file(outside_ / "secret"), "secret");
    EXPECT_FALSE(holds_temporary(host("Sub")));
  }
}

// Between the create and the end of the copy the folder leaves its place on the path:
// the copy never takes a name there, nor anywhere else.
TEST_F(StepsTest, TheCopyTakesItsNameOnlyWhereThePathStillLeads) {
  const struct {
    const char* label;
    std::function<void()> change;
  } cases[] = {
      {"unchanged", [] {}},
      {"moved out of the drive", [&] { fs::rename(host("Sub"), outside_ / "Sub"); }},
      {"swapped for a link out of the drive",
       [&] {
         fs::rename(host("Sub"), outside_ / "Sub");
         fs::create_directory_symlink(outside_ / "Sub", host("Sub"));
       }},
      {"moved within the drive, another in its place",
       [&] {
         fs::rename(host("Sub"), host("Old"));
         make_dir(host("Sub"));
       }},
  };
  for (const bool replacing : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (replacing ? ", replacing a file" : ", a new file"));
      fresh_run(replacing);
      dos::destination d;
      ASSERT_GE(dos::open_destination(d, kPath, src_), 0) << std::strerror(errno);
      c.change();
      const bool unchanged = std::string(c.label) == "unchanged";
      const int finished = copy_and_finish(d);
      if (unchanged) {
        EXPECT_EQ(finished, 0);
        EXPECT_FALSE(d.folder_moved);
        EXPECT_EQ(read_file(host("Sub/FILE.TXT")), kNew);
        continue;
      }
      EXPECT_EQ(finished, -1);
      EXPECT_TRUE(d.folder_moved);
      // Wherever the folder went, it holds what it held before, and nothing else does.
      for (const std::string& p : {host("Sub"), outside_ / "Sub", host("Old")}) {
        const std::string f = p + "/FILE.TXT";
        if (exists(f)) {
          EXPECT_EQ(read_file(f), "old") << f;
        }
        EXPECT_FALSE(holds_temporary(p)) << p;
      }
      EXPECT_EQ(read_file(outside_ / "secret"), "secret");
    }
  }
}

// A folder the program makes is found in any case afterwards, although the folder that
// holds it was listed before it existed.
TEST_F(DriveTest, AFolderMadeByTheRunIsFoundInAnyCase) {
  EXPECT_EQ(dos::access("X:\\Temp", 0), -1);  // lists the root: no such entry
  ASSERT_EQ(dos::mkdir("X:\\TEMP"), 0);
  EXPECT_EQ(dos::access("X:\\temp", 0), 0);
}

}  // namespace

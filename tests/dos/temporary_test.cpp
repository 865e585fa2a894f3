// Temporary files: linked to a name only while it is free, kept under a name of their own,
// and the leftovers of earlier runs told apart from everything else in a folder.
#include "platform/dos/temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dos/dos_fixture.h"

namespace {

using dostest::read_file;
using dostest::TempDir;
using dostest::write_file;

class Temporary : public ::testing::Test {
 protected:
  void SetUp() override { dirfd_ = ::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }
  void TearDown() override { ::close(dirfd_); }

  // A temporary file holding content.
  dos::temporary made(const std::string& content) {
    dos::temporary t;
    EXPECT_EQ(dos::make_temporary(t, dirfd_, O_WRONLY, 0644), 0);
    EXPECT_EQ(::write(t.fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    return t;
  }

  TempDir dir_;
  int dirfd_ = -1;
};

TEST_F(Temporary, LinkedOnlyToAFreeName) {
  write_file(dir_ / "TAKEN", "someone else's");
  dos::temporary t = made("ours");
  EXPECT_EQ(dos::link_temporary(t, "TAKEN"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(dir_ / "TAKEN"), "someone else's");
  ASSERT_EQ(dos::link_temporary(t, "FREE"), 0);
  EXPECT_EQ(read_file(dir_ / "FREE"), "ours");
  dos::remove_temporary(t);
  EXPECT_EQ(read_file(dir_ / "FREE"), "ours") << "a linked file stays when its descriptor goes";
}

TEST_F(Temporary, KeptUnderANameOfItsOwn) {
  dos::temporary t = made("the whole copy");
  std::string kept;
  ASSERT_EQ(dos::keep_temporary(t, &kept), 0);
  EXPECT_EQ(kept.rfind(".bravel-keep-", 0), 0u) << kept;
  EXPECT_EQ(kept.size(), 13u + 16u);
  dos::remove_temporary(t);
  EXPECT_EQ(read_file(dir_ / kept), "the whole copy");
}

// Only hidden temporary files of the owner that are more than a day old go: never a kept
// copy, a name that merely looks alike, a young file, another owner's, or a folder.
TEST_F(Temporary, LeftoversOfEarlierRunsGo) {
  const time_t day = 24 * 60 * 60;
  struct Entry {
    const char* name;
    time_t age;
    bool folder;
    bool removed;
  };
  const Entry entries[] = {
      {".bravel-0123456789abcdef", day + 600, false, true},
      {".bravel-fedcba9876543210", 3 * day, false, true},
      {".bravel-0123456789abcdee", day - 600, false, false},     // young: perhaps a run still going
      {".bravel-keep-0123456789abcdef", 9 * day, false, false},  // a kept copy
      {".bravel-0123456789ABCDEF", 9 * day, false, false},       // not a name the program makes
      {".bravel-0123456789abcdef0", 9 * day, false, false},
      {".bravel-0123456789abcde", 9 * day, false, false},
      {"bravel-0123456789abcdef", 9 * day, false, false},
      {".bravel-00000000000000aa", 9 * day, true, false},
  };
  const time_t now = ::time(nullptr);
  for (const Entry& e : entries) {
    if (e.folder) {
      dostest::make_dir(dir_ / e.name);
    } else {
      write_file(dir_ / e.name, "x");
    }
    const timespec times[2] = {{now - e.age, 0}, {now - e.age, 0}};
    ASSERT_EQ(::utimensat(dirfd_, e.name, times, AT_SYMLINK_NOFOLLOW), 0);
  }
  std::vector<std::string> removed;
  dos::remove_leftovers(dirfd_, ::geteuid() + 1, &removed);
  EXPECT_TRUE(removed.empty()) << "another owner's files stay";
  dos::remove_leftovers(dirfd_, ::geteuid(), &removed);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> want;
  for (const Entry& e : entries) {
    struct stat st;
    const bool there = ::fstatat(dirfd_, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    EXPECT_EQ(there, !e.removed) << e.name;
    if (e.removed) want.push_back(e.name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
}

}  // namespace

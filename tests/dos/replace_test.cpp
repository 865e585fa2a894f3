// The destination's life on its own: what the folder holds while a copy is written, after
// it is finished and after it is abandoned, which files are written in place, and the
// undo list the ending signals run.
#include "platform/dos/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dos/resolved.h"
#include "platform/dos/undo.h"
#include "tests/dos/dos_fixture.h"

namespace {

using dostest::DriveTest;
using dostest::read_file;
using dostest::write_file;

// Entries of a folder, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class ReplaceTest : public DriveTest {
 protected:
  // The source of the copy: a file outside the drive, open for reading.
  int source(const std::string& content) {
    if (src_fd_ >= 0) close(src_fd_);
    write_file(src_dir_ / "SRC", content);
    src_fd_ = open((src_dir_ / "SRC").c_str(), O_RDONLY | O_CLOEXEC);
    return src_fd_;
  }
  void TearDown() override {
    if (src_fd_ >= 0) close(src_fd_);
  }
  // Writes content to the destination's handle.
  static void put(const dos::destination& d, const std::string& content) {
    ASSERT_EQ(write(d.fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }

  dostest::TempDir src_dir_;
  int src_fd_ = -1;
};

TEST_F(ReplaceTest, NewFileAppearsOnlyWhenFinished) {
  dos::destination d;
  ASSERT_GE(dos::open_destination(d, "X:\\NEW.BIN", source("new")), 0);
  EXPECT_FALSE(d.exists);
  EXPECT_EQ(d.way, dos::replace_way::rename);
  put(d, "new");
  // Nothing to see while it is written but, where the file system has no unnamed files,
  // its hidden name.
  const std::vector<std::string> hidden = d.file.hidden[0] != '\0' ? std::vector<std::string>{d.file.hidden}
                                                               : std::vector<std::string>{};
  EXPECT_EQ(entries(root_.path()), hidden);
  ASSERT_EQ(dos::finish_destination(d, 3), 0);
  EXPECT_EQ(read_file(host("NEW.BIN")), "new");
  EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"NEW.BIN"});
}

TEST_F(ReplaceTest, AbandonedCopyLeavesTheFolderAsItWas) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing" : "new");
    dos::forget_run();
    if (existing) write_file(host("DST.BIN"), "old");
    dos::destination d;
    ASSERT_GE(dos::open_destination(d, "X:\\DST.BIN", source("new content")), 0);
    put(d, "new con");
    dos::abandon_destination(d);
    EXPECT_EQ(d.fd, -1);
    if (existing) {
      EXPECT_EQ(read_file(host("DST.BIN")), "old");
      EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"DST.BIN"});
    } else {
      EXPECT_EQ(entries(root_.path()), std::vector<std::string>{});
    }
    unlink(host("DST.BIN").c_str());
  }
}

// The old file is whole until the rename, which keeps the entry's own name.
TEST_F(ReplaceTest, ExistingFileIsReplacedUnderItsOwnName) {
  write_file(host("r.doc"), "the old file, longer than the new");
  ASSERT_EQ(chmod(host("r.doc").c_str(), 0640), 0);
  const ino_t before = inode(host("r.doc"));
  dos::destination d;
  ASSERT_GE(dos::open_destination(d, "X:\\R.DOC", source("new")), 0);
  EXPECT_TRUE(d.exists);
  EXPECT_EQ(d.way, dos::replace_way::rename);
  EXPECT_STREQ(d.name, "r.doc");
  put(d, "new");
  EXPECT_EQ(read_file(host("r.doc")), "the old file, longer than the new");
  ASSERT_EQ(dos::finish_destination(d, 3), 0);
  EXPECT_EQ(read_file(host("r.doc")), "new");
  EXPECT_NE(inode(host("r.doc")), before);
  struct stat st {};
  ASSERT_EQ(stat(host("r.doc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"r.doc"});
}

// The way each kind of old file is replaced, and what its other names and attributes
// see afterwards: a host file with a second link is written over from a staging copy (the
// same inode, the other name sees the copy); on a drive the second name, which may lie
// outside it, keeps the old content; attributes are carried by the rename.
TEST_F(ReplaceTest, EachKindOfOldFileTakesItsWay) {
  struct Case {
    const char* what;
    bool on_drive;
    bool second_link;
    bool attribute;
    dos::replace_way want;
  };
  const Case cases[] = {
      {"two links on a host path", false, true, false, dos::replace_way::staged},
      {"two links on a drive", true, true, false, dos::replace_way::rename},
      {"an extended attribute", true, false, true, dos::replace_way::rename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::forget_run();  // each case is a run of its own
    const std::string file = host("DST.BIN");
    const std::string other = host("OTHER.BIN");
    const std::string old = "the old file, longer than the new";
    write_file(file, old);
    if (c.second_link) {
      ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    }
    if (c.attribute && setxattr(file.c_str(), "user.mark", "1", 1, 0) != 0) {
      std::cout << "skipped: no user attributes here\n";
      continue;
    }
    const ino_t before = inode(file);
    dos::destination d;
    const std::string path = c.on_drive ? "X:\\DST.BIN" : file;
    const int into = dos::open_destination(d, path.c_str(), source("new"));
    ASSERT_GE(into, 0);
    EXPECT_EQ(d.way, c.want);
    ASSERT_EQ(write(into, "new", 3), 3);
    if (c.want == dos::replace_way::staged) {
      EXPECT_NE(into, d.fd);
      EXPECT_EQ(read_file(file), old) << "untouched while the source is staged";
      const int staged = dos::staged_copy(d);
      ASSERT_GE(staged, 0);
      char bytes[8];
      ASSERT_EQ(read(staged, bytes, sizeof bytes), 3);
      ASSERT_EQ(write(d.fd, bytes, 3), 3);
    }
    ASSERT_EQ(dos::finish_destination(d, 3), 0);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(inode(file) == before, c.want != dos::replace_way::rename);
    if (c.second_link) {
      EXPECT_EQ(read_file(other), c.on_drive ? old : "new");
    }
    if (c.attribute) {
      char v[4] = {};
      EXPECT_EQ(getxattr(file.c_str(), "user.mark", v, sizeof v), 1);
    }
    EXPECT_EQ(entries(root_.path()), c.second_link ? (std::vector<std::string>{"DST.BIN", "OTHER.BIN"})
                                                   : std::vector<std::string>{"DST.BIN"});
    unlink(file.c_str());
    unlink(other.c_str());
  }
}

// One writer in place at a time: a second destination on the same file is refused while
// the first holds it, and is free again once the first is finished.
TEST_F(ReplaceTest, InPlaceASecondWriterIsRefused) {
  const std::string file = host("DST.BIN");
  write_file(file, "old");
  ASSERT_EQ(link(file.c_str(), host("OTHER.BIN").c_str()), 0);
  dos::destination first;
  ASSERT_GE(dos::open_destination(first, file.c_str(), source("new")), 0);
  ASSERT_EQ(first.way, dos::replace_way::staged);
  dos::destination second;
  EXPECT_EQ(dos::open_destination(second, file.c_str(), source("new")), -1);
  EXPECT_NE(second.why, nullptr);
  ASSERT_EQ(dos::finish_destination(first, 0), 0);
  dos::forget_run();
  EXPECT_GE(dos::open_destination(second, file.c_str(), source("new")), 0);
  dos::abandon_destination(second);
}

// A new name taken by another file while the copy was written: the other file stays and
// the copy goes.
TEST_F(ReplaceTest, ANewNameTakenMeanwhileIsNotReplaced) {
  dos::destination d;
  ASSERT_GE(dos::open_destination(d, "X:\\NEW.BIN", source("ours")), 0);
  put(d, "ours");
  write_file(host("NEW.BIN"), "theirs");
  EXPECT_EQ(dos::finish_destination(d, 4), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(d.why, nullptr);
  EXPECT_EQ(read_file(host("NEW.BIN")), "theirs");
  EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"NEW.BIN"});
}

TEST_F(ReplaceTest, RefusedWithoutTouchingAnything) {
  dostest::make_dir(host("SUB"));
  write_file(host("RO.BIN"), "read-only");
  ASSERT_EQ(chmod(host("RO.BIN").c_str(), 0444), 0);
  ASSERT_EQ(symlink("NOWHERE", host("DANGLING").c_str()), 0);
  ASSERT_EQ(mkfifo(host("FIFO").c_str(), 0644), 0);
  const int src = source("x");
  for (const char* path : {"X:\\SUB", "X:\\RO.BIN", "X:\\DANGLING", "X:\\FIFO", "X:\\NODIR\\F.BIN", "Q:\\F.BIN"}) {
    SCOPED_TRACE(path);
    dos::destination d;
    EXPECT_EQ(dos::open_destination(d, path, src), -1);
    EXPECT_EQ(d.fd, -1);
  }
  EXPECT_EQ(read_file(host("RO.BIN")), "read-only");
  EXPECT_EQ(entries(root_.path()), (std::vector<std::string>{"DANGLING", "FIFO", "RO.BIN", "SUB"}));
}

// The list the ending signals run: each entry's file goes, a dropped one stays, and a
// full list says so instead of forgetting a file.
TEST_F(ReplaceTest, UndoListRemovesWhatIsStillListed) {
  int dirfd = open(root_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  std::vector<int> slots;
  for (const char* name : {"A", "B", "C", "D"}) {
    write_file(host(name), "x");
    slots.push_back(dos::undo_add(dirfd, name));
    EXPECT_GE(slots.back(), 0) << name;
  }
  EXPECT_EQ(dos::undo_add(dirfd, "E"), -1) << "the list is full";
  EXPECT_EQ(dos::undo_add(dirfd, std::string(300, 'n').c_str()), -1) << "longer than a name can be";
  dos::undo_drop(slots[1]);
  dos::undo_run();
  EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"B"});
  dos::undo_run();  // empty now: nothing more goes
  EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"B"});
  close(dirfd);
}

}  // namespace

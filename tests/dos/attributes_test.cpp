// Carrying a replaced file's attributes to a new file: every one that describes the file
// arrives with its exact value, an ACL a folder gave the new file goes, and the ones that
// describe the old content or its privileges stay behind. ACLs are made with setfacl, so
// that the program's reading of them is checked against the system's own tools.
#include "platform/dos/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "tests/dos/dos_fixture.h"

namespace {

using dostest::TempDir;
using dostest::write_file;

bool sh(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// Every attribute of the file and its value, as the kernel lists them.
std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n;) {
    std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    out[name] = v >= 0 ? std::string(value, static_cast<std::size_t>(v)) : "?";
  }
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sh("setfacl --version >/dev/null")) GTEST_SKIP() << "setfacl is missing (Debian package acl)";
    write_file(old_, "old");
    write_file(new_, "new");
    if (::setxattr(old_.c_str(), "user.probe", "", 0, 0) != 0) GTEST_SKIP() << "no user attributes on " << dir_.path();
    ::removexattr(old_.c_str(), "user.probe");
  }

  // Reads old_'s attributes and carries them to new_.
  void carry() {
    dos::file_attributes a;
    int from = ::open(old_.c_str(), O_RDONLY | O_CLOEXEC);
    int to = ::open(new_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(dos::read_attributes(from, a), 0);
    ASSERT_EQ(dos::carry_attributes(to, a), 0) << std::strerror(errno);
    ::close(from);
    ::close(to);
  }

  TempDir dir_;
  std::string old_ = dir_ / "old";
  std::string new_ = dir_ / "new";
};

TEST_F(Attributes, EveryAttributeAndTheAclArriveExactly) {
  ASSERT_EQ(::setxattr(old_.c_str(), "user.xdg.origin.url", "https://example.org/a", 21, 0), 0);
  ASSERT_EQ(::setxattr(old_.c_str(), "user.empty", "", 0, 0), 0);
  ASSERT_TRUE(sh("setfacl -m u:nobody:rw-,g:nogroup:r-- '" + old_ + "'"));
  ASSERT_EQ(::chmod(old_.c_str(), 02640), 0);  // the ACL's mask follows the group bits
  ASSERT_EQ(::setxattr(new_.c_str(), "user.empty", "stale", 5, 0), 0);
  carry();
  EXPECT_EQ(attributes_of(new_), attributes_of(old_));
  EXPECT_EQ(attributes_of(new_).count("system.posix_acl_access"), 1u);
  EXPECT_EQ(mode_of(new_), 02640u);
}

TEST_F(Attributes, OwnerAndGroupAsTheOldFileHasThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  ASSERT_EQ(::chown(old_.c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod(old_.c_str(), 06755), 0);
  carry();
  struct stat st {};
  ASSERT_EQ(::stat(new_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(st.st_mode & 07777, 06755u) << "set-user-ID and set-group-ID come back after the chown";
}

// A folder's default ACL gives the new file an access ACL of its own; the old file had
// none, and the replacement must not gain one.
TEST_F(Attributes, AnAclTheFolderGaveGoes) {
  TempDir folder;
  ASSERT_TRUE(sh("setfacl -d -m u:nobody:rw- '" + folder.path() + "'"));
  const std::string made = folder / "made";
  write_file(made, "new");
  ASSERT_EQ(attributes_of(made).count("system.posix_acl_access"), 1u) << "the folder gave no ACL";
  ASSERT_EQ(::chmod(old_.c_str(), 0664), 0);
  new_ = made;
  carry();
  EXPECT_EQ(attributes_of(made).count("system.posix_acl_access"), 0u);
  EXPECT_EQ(mode_of(made), 0664u);
}

// File capabilities and the integrity hashes belong to the old bytes.
TEST_F(Attributes, CapabilitiesAndContentHashesStayBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "security attributes need root";
  // A revision-2 capability set: CAP_NET_BIND_SERVICE permitted.
  const unsigned char cap[20] = {0, 0, 0, 2, 0, 4, 0, 0};
  ASSERT_EQ(::setxattr(old_.c_str(), "security.capability", cap, sizeof cap, 0), 0) << std::strerror(errno);
  ASSERT_EQ(::setxattr(old_.c_str(), "user.kept", "1", 1, 0), 0);
  for (const char* hash : {"security.ima", "security.evm"}) {
    if (::setxattr(old_.c_str(), hash, "\x03hash", 5, 0) != 0) std::cout << "skipped: " << hash << " cannot be set here\n";
  }
  dos::file_attributes a;
  int from = ::open(old_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(dos::read_attributes(from, a), 0);
  ::close(from);
  ASSERT_EQ(a.others.size(), 1u);
  EXPECT_EQ(a.others[0].name, "user.kept");
}

// What a new file made with a mode gets in a folder: its default ACL limited by the mode,
// or, without one, the mode under the umask.
TEST(NewFileMode, DefaultAclOrUmask) {
  if (!sh("setfacl --version >/dev/null")) GTEST_SKIP() << "setfacl is missing (Debian package acl)";
  struct Case {
    const char* default_acl;  // null: none
    mode_t mode;
    mode_t want;
  };
  const Case cases[] = {
      {nullptr, 0666, 0644},  // umask 022
      {nullptr, 0600, 0600},
      {"u::rwx,g::r-x,o::---,u:nobody:rwx,m::rwx", 0644, 0640},
      {"u::rwx,g::r-x,o::---,u:nobody:rwx,m::rwx", 0755, 0750},
      {"u::rw-,g::rw-,o::rw-", 0666, 0666},  // no mask: the group entry; the umask plays no part
      {"u::rw-,g::r--,o::r--,g:nogroup:rw-,m::r--", 0666, 0644},
  };
  const mode_t before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_acl != nullptr ? c.default_acl : "no default ACL");
    TempDir folder;
    if (c.default_acl != nullptr) {
      ASSERT_TRUE(sh(std::string("setfacl -d -m ") + c.default_acl + " '" + folder.path() + "'"));
    }
    int dirfd = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(dos::new_file_mode(dirfd, c.mode), c.want);
    // The kernel's own answer for a file made there with that mode.
    int made = ::openat(dirfd, "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, c.mode);
    ASSERT_GE(made, 0);
    ::close(made);
    EXPECT_EQ(mode_of(folder / "made"), c.want) << "the kernel disagrees with the table";
    ::close(dirfd);
  }
  ::umask(before);
}

}  // namespace

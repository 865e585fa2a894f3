// A replaced file keeps what it is besides its bytes, and is still replaced by a rename:
// its extended attributes and ACL exactly (and when the copy fails or is interrupted, the
// old file keeps them with its bytes), no ACL that the folder's default would have given
// a new file, a security attribute on a real ext4, and never a capability of the old
// executable. A new file in such a folder gets what the folder's default ACL gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/replace_setups.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::Term;

namespace {

constexpr std::size_t kSourceSize = 300000;

bool have_setfacl() { return e2e::shell("setfacl --version"); }

// A download of F:\SRC.BIN onto C:\name, answered Y when it asks.
e2e::ExitStatus download(Term& t, const e2e::Options& opt, const std::string& name, bool asked) {
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  if (!e2e::type_local_path(t, "C:\\" + name)) {
    ADD_FAILURE() << "no prompt\n" << t.dump();
  } else if (asked && !e2e::answer_question(t, "y")) {
    ADD_FAILURE() << "no question\n" << t.dump();
  }
  return t.wait_exit();
}

enum class Ending { done, read_fails, sigterm };

class Carried : public testing::TestWithParam<Ending> {};

// A browser's origin attribute and an ACL naming another user: a whole copy takes the
// old file's place with both, byte for byte; a read error at the 4th block or SIGTERM
// leaves the old file as it was, attributes and all.
TEST_P(Carried, AttributeAndAclKeptExactly) {
  ASSERT_FAULT_LIBRARY();
  if (!have_setfacl()) GTEST_SKIP() << "setfacl is missing (Debian package acl)";
  const Ending ending = GetParam();
  Term t;
  Drives d(t);
  const fs::path old = d.c / "DST.BIN";
  const std::string src = e2e::source_bytes(kSourceSize, 2);
  const std::string old_bytes = e2e::source_bytes(500000, 3);
  e2e::write_file(d.f / "SRC.BIN", src);
  e2e::write_file(old, old_bytes);
  const std::string url = "https://example.org/report.pdf";
  if (::setxattr(old.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes";
  }
  ASSERT_TRUE(e2e::shell("setfacl -m u:nobody:rw- " + e2e::quoted(old)));
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  const auto attributes = e2e::attributes_of(old);
  ASSERT_EQ(attributes.count("system.posix_acl_access"), 1u);
  const ino_t before = e2e::inode_of(old);

  e2e::Options opt = d.options();
  if (ending == Ending::read_fails) opt = e2e::with_faults(opt, {{faults::kRead, "4"}});
  if (ending == Ending::sigterm) opt = e2e::with_faults(opt, {{faults::kReadDelay, "100"}});
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
  ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  if (ending == Ending::sigterm) {
    ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
    t.send_signal(SIGTERM);
  }
  e2e::ExitStatus st = t.wait_exit();

  EXPECT_EQ(st.shell_status(), ending == Ending::done ? 0 : ending == Ending::read_fails ? 2 : 143) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(old, ending == Ending::done ? src : old_bytes), "");
  EXPECT_EQ(e2e::attributes_of(old), attributes) << e2e::describe(e2e::attributes_of(old));
  struct stat now {};
  ASSERT_EQ(::stat(old.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  if (ending == Ending::done) {
    EXPECT_NE(now.st_ino, before) << "written in place instead of replaced";
  } else {
    EXPECT_EQ(now.st_ino, before);
  }
  EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, Carried, testing::Values(Ending::done, Ending::read_fails, Ending::sigterm),
                         [](const testing::TestParamInfo<Ending>& i) {
                           return std::string(i.param == Ending::done         ? "Done"
                                              : i.param == Ending::read_fails ? "ReadFails"
                                                                              : "Sigterm");
                         });

// A folder with a default ACL: a replaced file that had no ACL gains none, and keeps its
// mode; a new file gets what any file made there with the source's bits gets, under a
// hidden name as well as unnamed; and replacing a file that has an ACL is still a rename.
TEST(Carried, FolderWithADefaultAcl) {
  ASSERT_FAULT_LIBRARY();
  if (!have_setfacl()) GTEST_SKIP() << "setfacl is missing (Debian package acl)";
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "under a hidden name" : "unnamed");
    Term t;
    Drives d(t);
    ASSERT_TRUE(e2e::shell("setfacl -d -m u:nobody:rw-,m::rwx " + e2e::quoted(d.c)));
    e2e::write_file(d.f / "SRC.BIN", e2e::source_bytes(kSourceSize, 2));
    ::chmod((d.f / "SRC.BIN").c_str(), 0644);
    const fs::path old = d.c / "OLD.BIN";
    e2e::write_file(old, "old");
    ASSERT_TRUE(e2e::shell("setfacl -b " + e2e::quoted(old)));
    ASSERT_EQ(::chmod(old.c_str(), 0664), 0);
    // What the folder gives a file made there with the source's bits.
    int probe = ::open((d.c / "PROBE").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(probe, 0);
    ::close(probe);
    struct stat given {};
    ASSERT_EQ(::stat((d.c / "PROBE").c_str(), &given), 0);
    const auto given_attributes = e2e::attributes_of(d.c / "PROBE");
    ASSERT_EQ(given_attributes.count("system.posix_acl_access"), 1u);

    const e2e::Options opt = hidden ? e2e::with_faults(d.options(), {{faults::kTmpfile, "95"}}) : d.options();
    e2e::ExitStatus st = download(t, opt, "OLD.BIN", true);
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(e2e::attributes_of(old).count("system.posix_acl_access"), 0u) << e2e::describe(e2e::attributes_of(old));
    struct stat now {};
    ASSERT_EQ(::stat(old.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0664u);

    Term t2;
    st = download(t2, opt, "NEW.BIN", false);
    EXPECT_EQ(st.shell_status(), 0) << st << t2.dump();
    ASSERT_EQ(::stat((d.c / "NEW.BIN").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, given.st_mode & 07777);
    EXPECT_EQ(e2e::attributes_of(d.c / "NEW.BIN"), given_attributes);

    const ino_t first = now.st_ino;
    Term t3;
    st = download(t3, opt, "NEW.BIN", true);
    EXPECT_EQ(st.shell_status(), 0) << st << t3.dump();
    EXPECT_NE(e2e::inode_of(d.c / "NEW.BIN"), first) << "a file with an ACL written in place";
    EXPECT_EQ(e2e::attributes_of(d.c / "NEW.BIN"), given_attributes);
    EXPECT_EQ(e2e::unexpected_entries(d.c, {"OLD.BIN", "NEW.BIN", "PROBE"}), "");
  }
}

// A security attribute (an SELinux label, as every file on such a host has) on a real
// ext4, loop-mounted: root replaces the file by a rename, and the label comes along.
TEST(Carried, SecurityAttributeOnALoopMountedExt4) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an image and setting security attributes need root";
  if (!e2e::shell("mkfs.ext4 -V") || !e2e::shell("getfattr --version")) {
    GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) or getfattr (attr) is missing";
  }
  Term t;
  Drives d(t);
  const fs::path image = t.dir() / "ext4.img";
  ASSERT_TRUE(e2e::shell("truncate -s 16M " + e2e::quoted(image) + " && mkfs.ext4 -q -F " + e2e::quoted(image)));
  const std::string src = e2e::source_bytes(kSourceSize, 2);
  e2e::write_file(d.f / "SRC.BIN", src);
  e2e::write_file(t.dir() / "OLD.BIN", "the old file");
  const fs::path dst = d.c / "DST.BIN";
  const fs::path after = t.dir() / "after";
  fs::create_directories(after);
  const std::string dump = "getfattr -d -m - -e hex --absolute-names " + e2e::quoted(dst) + " | sed 1d";
  e2e::Options opt = d.options();
  opt.wrapper = e2e::in_private_mounts(
      "mount -o loop " + e2e::quoted(image) + " " + e2e::quoted(d.c) + " && cp " + e2e::quoted(t.dir() / "OLD.BIN") +
          " " + e2e::quoted(dst) + " && { setfattr -n security.selinux -v system_u:object_r:user_home_t:s0 " +
          e2e::quoted(dst) + " || exit 98; } && " + dump + " > " + e2e::quoted(after / "before") + " && stat -c %i " +
          e2e::quoted(dst) + " > " + e2e::quoted(after / "inode-before"),
      dump + " > " + e2e::quoted(after / "after") + "; stat -c %i " + e2e::quoted(dst) + " > " +
          e2e::quoted(after / "inode-after") + "; cp " + e2e::quoted(dst) + " " + e2e::quoted(after / "DST.BIN") +
          "; ls -A " + e2e::quoted(d.c) + " > " + e2e::quoted(after / "entries"));
  e2e::ExitStatus st = download(t, opt, "DST.BIN", true);
  if (st.shell_status() == 98) GTEST_SKIP() << "the kernel refuses security.selinux here";
  ASSERT_NE(st.shell_status(), 99) << "the image could not be mounted";
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(after / "DST.BIN", src), "");
  const std::string attrs = e2e::read_file(after / "before").value_or("");
  EXPECT_NE(attrs.find("security.selinux="), std::string::npos) << attrs;
  EXPECT_EQ(e2e::read_file(after / "after"), attrs);
  EXPECT_NE(e2e::read_file(after / "inode-after"), e2e::read_file(after / "inode-before")) << "written in place";
  EXPECT_EQ(e2e::read_file(after / "entries"), "DST.BIN\nlost+found\n");
}

// A capability belongs to the old program, not to the file: the replacement is still a
// rename, keeps the mode and carries no capability.
TEST(Carried, CapabilityOfAReplacedExecutableStaysBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file capability needs root";
  Term t;
  Drives d(t);
  const fs::path old = d.c / "TOOL";
  e2e::write_file(old, "#!/bin/sh\necho old\n");
  ASSERT_EQ(::chmod(old.c_str(), 0755), 0);
  // Revision 2, CAP_NET_BIND_SERVICE permitted.
  const unsigned char cap[20] = {0, 0, 0, 2, 0, 4, 0, 0};
  if (::setxattr(old.c_str(), "security.capability", cap, sizeof cap, 0) != 0) {
    GTEST_SKIP() << "this file system takes no file capabilities";
  }
  ASSERT_EQ(::setxattr(old.c_str(), "user.kept", "1", 1, 0), 0);
  const std::string src = "#!/bin/sh\necho new\n";
  e2e::write_file(d.f / "SRC.BIN", src);
  const ino_t before = e2e::inode_of(old);
  e2e::ExitStatus st = download(t, d.options(), "TOOL", true);
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(old, src), "");
  EXPECT_NE(e2e::inode_of(old), before) << "written in place instead of replaced";
  const auto now = e2e::attributes_of(old);
  EXPECT_EQ(now.count("security.capability"), 0u) << e2e::describe(now);
  EXPECT_EQ(now.count("user.kept"), 1u) << e2e::describe(now);
  struct stat st_now {};
  ASSERT_EQ(::stat(old.c_str(), &st_now), 0);
  EXPECT_EQ(st_now.st_mode & 07777, 0755u);
}

}  // namespace

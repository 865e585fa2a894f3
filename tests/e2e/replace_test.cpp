// How a copy takes the destination's place: a replaced file changes only when the whole
// new one is there, with its permission bits, owner and group kept and its name as it
// was on the host; where a rename would change what the file is, it is written in place;
// a new file is never wider open than its source. Failures at the very end (close,
// fdatasync, link, rename) leave the old file as it was and no temporary file beside it.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/headless.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::KeptFiles;
using e2e::Term;
using e2e::TwoDrives;

namespace {

using Faults = std::map<std::string, std::string>;

const char kWriting[] = " ERROR Writing File ";
const char kWritingMsg[] = " Error trying to write to destination file.";

constexpr size_t kSourceSize = 100000;

// A download of F:\SRC.BIN to `typed`, answering Y when the question comes.
e2e::ExitStatus download(Term& t, const e2e::Options& opt, const std::string& typed, bool asked) {
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  if (!e2e::type_local_path(t, typed)) {
    ADD_FAILURE() << "no prompt\n" << t.dump();
    return t.wait_exit();
  }
  if (asked && !e2e::answer_question(t, "y")) ADD_FAILURE() << "no question\n" << t.dump();
  return t.wait_exit();
}

// The usual run onto an existing C:\DST.BIN (steps.h), up to the copy: answered Y.
testing::AssertionResult replace_old(Term& t, const e2e::Drives& d, const e2e::Overwriting& run) {
  if (auto r = e2e::run_to_question(t, d, run); !r) return r;
  t.send("y");
  return testing::AssertionSuccess();
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// ---- the last steps failing ----------------------------------------------------------------

struct FinishFault {
  const char* label;
  Faults faults;
  bool existing;   // onto an existing file (else a new one)
  size_t counted;  // the last count shown
};

void PrintTo(const FinishFault& c, std::ostream* os) { *os << c.label; }

class FinishFaults : public testing::TestWithParam<FinishFault> {};

TEST_P(FinishFaults, WriteErrorStatus2OldFileWholeNoTemporaryFile) {
  ASSERT_FAULT_LIBRARY();
  const FinishFault& c = GetParam();
  Term t;
  TwoDrives d(t);
  KeptFiles kept;
  e2e::Overwriting run{.source = e2e::source_bytes(kSourceSize),
                       .old = c.existing ? std::optional(e2e::source_bytes(5000, 99)) : std::nullopt,
                       .options = e2e::with_faults({}, c.faults),
                       .kept = &kept};
  if (c.existing) {
    ASSERT_TRUE(replace_old(t, d, run));
  } else {
    ASSERT_TRUE(e2e::start_download(t, d, run));
    kept.keep(d.c / "DST.BIN");
    t.send("C:\\DST.BIN\r");
  }
  ASSERT_TRUE(t.wait_for_text(kWritingMsg)) << t.dump();
  EXPECT_TRUE(t.contains("Bytes transferred = " + std::to_string(c.counted))) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_EQ(e2e::message_window_problem(t, kWriting, kWritingMsg), "") << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  EXPECT_EQ(kept.changes(), "");
  EXPECT_EQ(e2e::unexpected_entries(d.c, c.existing ? std::vector<std::string>{"DST.BIN"} : std::vector<std::string>{}),
            "");
}

// All but the last fail after every block was written. EOPNOTSUPP (95) for the unnamed file: the file system of sshfs and FUSE, where the copy
// goes to a hidden name instead.
INSTANTIATE_TEST_SUITE_P(
    Replace, FinishFaults,
    testing::Values(FinishFault{"CloseFailsNewFile", {{faults::kClose, "1"}}, false, kSourceSize},
                    FinishFault{"CloseFailsOverAnExistingFile", {{faults::kClose, "1:122"}}, true, kSourceSize},
                    FinishFault{"FdatasyncFailsOverAnExistingFile", {{faults::kFdatasync, "5"}}, true, kSourceSize},
                    FinishFault{"LinkFailsNewFile", {{faults::kLinkat, "28"}}, false, kSourceSize},
                    FinishFault{"LinkFailsOverAnExistingFile", {{faults::kLinkat, "5"}}, true, kSourceSize},
                    FinishFault{"RenameFailsNewFile", {{faults::kTmpfile, "95"}, {faults::kRename, "5"}}, false, kSourceSize},
                    FinishFault{"RenameFailsOverAnExistingFile", {{faults::kRename, "16"}}, true, kSourceSize},
                    FinishFault{"HiddenNameCloseFails", {{faults::kTmpfile, "95"}, {faults::kClose, "1"}}, true, kSourceSize},
                    FinishFault{"HiddenNameRenameFails", {{faults::kTmpfile, "95"}, {faults::kRename, "5"}}, true, kSourceSize},
                    FinishFault{"HiddenNameWriteFails", {{faults::kTmpfile, "95"}, {faults::kWrite, "2"}}, false, 32000}),
    [](const testing::TestParamInfo<FinishFault>& i) { return std::string(i.param.label); });

// ---- a replacement that succeeds ----------------------------------------------------------

// The new content under the old entry's own name (r.doc typed as R.DOC), a new inode, the
// old permission bits (set-user-ID included), owner and group; a temporary file of either
// kind leaves nothing behind.
TEST(Replace, NewContentKeepsNameModeOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  for (bool hidden : {false, true}) {
    if (hidden && e2e::fault_library().empty()) continue;
    SCOPED_TRACE(hidden ? "under a hidden name" : "unnamed file");
    Term t;
    TwoDrives d(t.dir());
    const std::string src = e2e::source_bytes(kSourceSize);
    e2e::write_file(d.f / "SRC.BIN", src);
    const fs::path old = d.c / "r.doc";
    e2e::write_file(old, e2e::source_bytes(7000, 5));
    ASSERT_EQ(::chown(old.c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(old.c_str(), 04751), 0);
    const ino_t old_ino = stat_of(old).st_ino;

    e2e::Options opt = hidden ? e2e::with_faults(d.options(), {{faults::kTmpfile, "95"}}) : d.options();
    e2e::ExitStatus st = download(t, opt, "C:\\R.DOC", true);
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(e2e::content_problem(old, src), "");
    struct stat now = stat_of(old);
    EXPECT_NE(now.st_ino, old_ino) << "written in place, not replaced";
    EXPECT_EQ(now.st_mode & 07777, 04751u);
    EXPECT_EQ(now.st_uid, 1234u);
    EXPECT_EQ(now.st_gid, 2345u);
    EXPECT_EQ(e2e::unexpected_entries(d.c, {"r.doc"}), "");
  }
}

// A destination that is a symbolic link: the file it leads to is replaced, the link
// stays a link.
TEST(Replace, ThroughASymbolicLinkTheTargetIsReplaced) {
  Term t;
  TwoDrives d(t.dir());
  const std::string src = e2e::source_bytes(kSourceSize);
  e2e::write_file(d.f / "SRC.BIN", src);
  fs::create_directories(d.c / "REAL");
  e2e::write_file(d.c / "REAL" / "T.BIN", "old");
  fs::create_symlink("REAL/T.BIN", d.c / "L.BIN");
  e2e::ExitStatus st = download(t, d.options(), "C:\\L.BIN", true);
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_TRUE(fs::is_symlink(d.c / "L.BIN"));
  EXPECT_EQ(e2e::content_problem(d.c / "REAL" / "T.BIN", src), "");
  EXPECT_EQ(e2e::unexpected_entries(d.c / "REAL", {"T.BIN"}), "");
}

// A new file takes the source's permission bits, limited by the umask: never wider.
TEST(Replace, NewFileModeFromTheSourceUnderTheUmask) {
  struct Case {
    mode_t source;
    const char* umask;
    mode_t want;
  };
  const Case cases[] = {{0600, "022", 0600}, {0644, "077", 0600}, {0755, "022", 0755}, {0666, "002", 0664}};
  for (const Case& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source) + " umask " + c.umask);
    Term t;
    TwoDrives d(t.dir());
    e2e::write_file(d.f / "SRC.BIN", "secret");
    ASSERT_EQ(::chmod((d.f / "SRC.BIN").c_str(), c.source), 0);
    e2e::Options opt = d.options();
    opt.wrapper = {"sh", "-c", std::string("umask ") + c.umask + " && exec \"$0\" \"$@\""};
    e2e::ExitStatus st = download(t, opt, "C:\\NEW.BIN", false);
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(e2e::content_problem(d.c / "NEW.BIN", "secret"), "");
    EXPECT_EQ(stat_of(d.c / "NEW.BIN").st_mode & 07777, c.want);
  }
}

// ---- in place --------------------------------------------------------------------------

// A character device is written as it is: /dev/null takes the copy.
TEST(InPlace, CharacterDeviceIsWrittenAsItIs) {
  Term t;
  TwoDrives d(t.dir());
  e2e::write_file(d.c / "SRC.BIN", e2e::source_bytes(kSourceSize));
  t.start({BRAVEL_EXE, "u", "/dev/null"}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\SRC.BIN", true)) << t.dump();
  ASSERT_TRUE(t.wait_for_text("Bytes transferred = " + std::to_string(kSourceSize))) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  struct stat now = stat_of("/dev/null");
  EXPECT_TRUE(S_ISCHR(now.st_mode)) << "/dev/null is still the device";
}

// ---- a copy onto itself through another mount ------------------------------------------------

// F: is an overlay mount of C:'s folder: the file has another device number there, so no
// check sees that source and destination are one file. Replacing it by a rename leaves
// the source whole in either direction.
TEST(SameFile, ThroughAnOverlayMountTheFileStaysWhole) {
  std::string why;
  if (!e2e::SmallDisk::permitted(&why)) GTEST_SKIP() << why;
  for (const char* direction : {"d", "u"}) {
    SCOPED_TRACE(direction);
    Term t;
    const fs::path upper = t.dir() / "c";
    const fs::path mount = t.dir() / "f";
    for (const char* sub : {"c", "f", "lower", "work"}) fs::create_directories(t.dir() / sub);
    const std::string data = e2e::source_bytes(kSourceSize, 12);
    e2e::write_file(upper / "X.BIN", data);
    e2e::Options opt{.env = {{"BRAVEL_DRIVE_C", upper.string()}, {"BRAVEL_DRIVE_F", mount.string()}}};
    const std::string mount_it = "mount -t overlay overlay -o lowerdir=" + (t.dir() / "lower").string() +
                                 ",upperdir=" + upper.string() + ",workdir=" + (t.dir() / "work").string() + " " +
                                 mount.string() + " || exit 99; exec \"$0\" \"$@\"";
    opt.wrapper = {"unshare", "-m", "--propagation", "private", "sh", "-c", mount_it};
    t.start({BRAVEL_EXE, direction, "F:\\X.BIN"}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\X.BIN", direction[0] == 'u')) << t.dump();
    if (direction[0] == 'd') {
      ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
    }
    e2e::ExitStatus st = t.wait_exit();
    ASSERT_NE(st.shell_status(), 99) << "the overlay could not be mounted";
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(e2e::content_problem(upper / "X.BIN", data), "");
    EXPECT_EQ(e2e::unexpected_entries(upper, {"X.BIN"}), "");
  }
}

// ---- two copies at once ------------------------------------------------------------------

// Two uploads of different files onto one remote file, side by side and slowed down so
// that their blocks would interleave: the end result is one source or the other, whole.
TEST(Concurrent, TwoRunsOnOneDestinationLeaveOneWholeSource) {
  ASSERT_FAULT_LIBRARY();
  Term a;
  Term b;
  TwoDrives d(a.dir());
  const std::string one = e2e::source_bytes(8 * 32000, 1);
  const std::string two = e2e::source_bytes(8 * 32000 + 77, 2);
  e2e::write_file(d.c / "ONE.BIN", one);
  e2e::write_file(d.c / "TWO.BIN", two);
  e2e::write_file(d.f / "DST.BIN", "the old remote file");
  const e2e::Options opt = e2e::with_faults(d.options(), {{faults::kReadDelay, "40"}});
  a.start({BRAVEL_EXE, "u", "F:\\DST.BIN"}, opt);
  b.start({BRAVEL_EXE, "u", "F:\\DST.BIN"}, opt);
  ASSERT_TRUE(e2e::type_local_path(a, "C:\\ONE.BIN", true)) << a.dump();
  ASSERT_TRUE(e2e::type_local_path(b, "C:\\TWO.BIN", true)) << b.dump();
  e2e::ExitStatus sa = a.wait_exit();
  e2e::ExitStatus sb = b.wait_exit();
  EXPECT_EQ(sa.shell_status(), 0) << sa << a.dump();
  EXPECT_EQ(sb.shell_status(), 0) << sb << b.dump();
  auto got = e2e::read_file(d.f / "DST.BIN");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == one || *got == two) << "a mix of both, " << got->size() << " bytes";
  EXPECT_EQ(e2e::unexpected_entries(d.f, {"DST.BIN"}), "");
}

// ---- signals in the middle of a replacement ------------------------------------------------

// SIGTERM or Ctrl-C while the copy writes under a hidden name (as on a share): the
// name is removed on the way out, the old file stays, the terminal's mode comes back.
TEST(Interrupted, HiddenTemporaryFileIsRemoved) {
  ASSERT_FAULT_LIBRARY();
  for (bool ctrl_c : {false, true}) {
    SCOPED_TRACE(ctrl_c ? "Ctrl-C" : "SIGTERM");
    Term t;
    TwoDrives d(t);
    KeptFiles kept;
    ASSERT_TRUE(replace_old(
        t, d,
        {.source = e2e::source_bytes(32 * 32000),
         .old = e2e::source_bytes(5000, 3),
         .options = e2e::with_faults({}, {{faults::kTmpfile, "95"}, {faults::kReadDelay, "150"}}),
         .kept = &kept}));
    ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
    ASSERT_NE(e2e::unexpected_entries(d.c, {"DST.BIN"}), "") << "no hidden file while the copy runs";
    if (ctrl_c) {
      t.send("\x03");
    } else {
      t.send_signal(SIGTERM);
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), ctrl_c ? 130 : 143) << st << t.dump();
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    EXPECT_EQ(kept.changes(), "");
    EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "");
  }
}

// The same without a terminal, as from cron: the ending signal still removes the file.
TEST(Interrupted, HeadlessRunRemovesItsTemporaryFileOnSigterm) {
  ASSERT_FAULT_LIBRARY();
  e2e::TempDir dir;
  TwoDrives d(dir.path());
  e2e::write_file(d.f / "SRC.BIN", e2e::source_bytes(32 * 32000));
  e2e::write_file(d.c / "DST.BIN", e2e::source_bytes(5000, 3));
  e2e::write_file(dir.path() / "answers", "C:\\DST.BIN\ny");
  KeptFiles kept;
  kept.keep(d.c / "DST.BIN");
  e2e::HeadlessOptions o;
  o.env = d.env();
  o.env["LD_PRELOAD"] = e2e::fault_library();
  o.env[faults::kTmpfile] = "95";
  o.env[faults::kReadDelay] = "150";
  o.stdin_file = dir.path() / "answers";
  e2e::Headless h;
  h.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, o);
  // The hidden file appears once the copy has begun.
  const auto deadline = e2e::Clock::now() + e2e::kTimeout;
  while (e2e::unexpected_entries(d.c, {"DST.BIN"}).empty() && e2e::Clock::now() < deadline) {
    ::usleep(10000);
  }
  ASSERT_NE(e2e::unexpected_entries(d.c, {"DST.BIN"}), "") << "no hidden file while the copy runs";
  ::kill(h.pid(), SIGTERM);
  e2e::ExitStatus st = h.wait();
  EXPECT_EQ(st.shell_status(), 143) << st;
  EXPECT_EQ(kept.changes(), "");
  EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "");
}

}  // namespace

// Files a rename would turn into something else are written over where they are, and
// only from a whole staging copy of the source: every such setup is run twice, once to
// its end (the same file, now holding exactly the copy, its other names seeing it) and
// once with the source failing at its second read (the old file byte for byte as it
// was). Nothing is left beside the file or in TMPDIR either way.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/replace_setups.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::Term;

namespace {

// One run of a setup: a download of F:\SRC.BIN onto an existing C:\DST.BIN (or what
// `typed` names), answered Y.
struct Scene {
  Term& t;
  Drives& d;
  e2e::Options opt;
  std::string typed = "C:\\DST.BIN";
  fs::path file;                       // where the destination's bytes are after the run
  fs::path folder;                     // the folder that holds it, whose entries are checked
  std::vector<std::string> names{"DST.BIN"};
  fs::path other_name{};               // another name of the same file, or empty
  bool same_inode_checked = true;      // the file can be looked at before and after
  std::string cleanup{};               // shell command run at the end
};

struct InPlaceSetup {
  const char* label;
  bool root_only;
  // Makes the setup around the old file; false with a line on standard output when this
  // machine cannot.
  std::function<bool(Scene&)> prepare;
  std::size_t source_size = 100000;
  std::size_t old_size = 300000;  // longer than the source: the cut shows
};

void PrintTo(const InPlaceSetup& s, std::ostream* os) { *os << s.label; }

bool skip(const std::string& why) {
  std::cout << "skipped: " << why << "\n";
  return false;
}

// The program run as nobody onto root's file, which anyone may write, in C:'s folder of
// mode `folder`.
bool run_as_nobody(Scene& r, mode_t folder) {
  ::chmod(r.file.c_str(), 0666);
  ::chmod(r.d.c.c_str(), folder);
  r.opt = e2e::as_nobody(r.t, r.opt);
  r.cleanup = "chmod 755 " + e2e::quoted(r.d.c);
  return true;
}

// The old file on a RAM disk mounted over C: for the run alone (tmpfs options), where
// `check` (shell) must hold before the program starts; what the run leaves is copied out
// to after/, since the disk goes with the run.
bool on_a_ram_disk(Scene& r, const std::string& options, const std::string& check) {
  const fs::path after = r.t.dir() / "after";
  fs::create_directories(after);
  fs::rename(r.file, r.t.dir() / "OLD.BIN");
  r.opt.wrapper = e2e::in_private_mounts("mount -t tmpfs -o " + options + " tmpfs " + e2e::quoted(r.d.c) + " && cp " +
                                             e2e::quoted(r.t.dir() / "OLD.BIN") + " " + e2e::quoted(r.d.c / "DST.BIN") +
                                             " && " + check,
                                         "cp -a " + e2e::quoted(r.d.c) + "/. " + e2e::quoted(after));
  r.file = after / "DST.BIN";
  r.folder = after;
  r.same_inode_checked = false;
  return true;
}

const InPlaceSetup kSetups[] = {
    {"SecondLinkOnAHostPath", false,
     [](Scene& r) {
       fs::create_hard_link(r.d.c / "DST.BIN", r.d.c / "OTHER.BIN");
       r.names.push_back("OTHER.BIN");
       r.other_name = r.d.c / "OTHER.BIN";
       r.typed = (r.d.c / "DST.BIN").string();
       return r.typed.size() < 80 || skip("the scratch folder's path is too long to type");
     }},
    // The file root's, writable by all; C:'s folder as each case has it.
    {"AnotherUsersFile", true, [](Scene& r) { return run_as_nobody(r, 0777); }},
    {"FolderNotWritable", true, [](Scene& r) { return run_as_nobody(r, 0555); }},
    {"StickyFolderNotTheUsers", true, [](Scene& r) { return run_as_nobody(r, 01777); }},
    {"AppendOnlyFolder", true,
     [](Scene& r) {
       r.cleanup = "chattr -a " + e2e::quoted(r.d.c);
       return e2e::shell("chattr +a " + e2e::quoted(r.d.c)) || skip("chattr +a is refused here");
     }},
    {"BindMountedFile", true,
     [](Scene& r) {
       const fs::path bound = r.t.dir() / "bound" / "DST.BIN";
       fs::create_directories(bound.parent_path());
       fs::copy_file(r.file, bound);
       r.opt.wrapper = e2e::in_private_mounts("mount --bind " + e2e::quoted(bound) + " " + e2e::quoted(r.file));
       r.file = bound;
       return true;
     }},
    {"NoFreeInode", true,
     // The RAM disk's root takes one inode and the old file the other.
     [](Scene& r) { return on_a_ram_disk(r, "size=1m,nr_inodes=2", "! touch " + e2e::quoted(r.d.c / "PROBE")); }},
    {"FitsOnlyOverTheOldFile", true,
     // 50000 bytes on a 64 KiB disk, and a copy of 60000: only one of them fits.
     [](Scene& r) {
       return on_a_ram_disk(r, "size=64k", "test $(( $(stat -f -c '%a * %S' " + e2e::quoted(r.d.c) + ") )) -lt 60000");
     },
     60000, 50000},
};

class InPlace : public testing::TestWithParam<InPlaceSetup> {};

TEST_P(InPlace, OnlyFromAWholeStagingCopy) {
  ASSERT_FAULT_LIBRARY();
  const InPlaceSetup& s = GetParam();
  if (s.root_only && ::geteuid() != 0) GTEST_SKIP() << "this setup needs root";
  for (bool source_fails : {false, true}) {
    SCOPED_TRACE(source_fails ? "the source fails at its second read" : "the copy runs to its end");
    Term t;
    Drives d(t);
    Scene r{.t = t, .d = d, .opt = {}, .file = d.c / "DST.BIN", .folder = d.c};
    const std::string old = e2e::source_bytes(s.old_size, 4);
    const std::string src = e2e::source_bytes(s.source_size, 1);
    e2e::write_file(r.file, old);
    e2e::write_file(d.f / "SRC.BIN", src);
    if (!s.prepare(r)) GTEST_SKIP();
    const ino_t before = e2e::inode_of(r.file);
    e2e::Options opt = d.options(r.opt);
    if (source_fails) opt = e2e::faults_for_program(opt, {{faults::kRead, "2"}}, t.dir());

    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, r.typed)) << t.dump();
    ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    if (!r.cleanup.empty()) e2e::shell(r.cleanup);
    ASSERT_NE(st.shell_status(), 99) << "the setup could not be made";

    if (source_fails) {
      EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
      EXPECT_EQ(e2e::message_window_problem(t, " ERROR Reading File ", " Error trying to read from source file."), "")
          << t.dump();
      EXPECT_EQ(e2e::content_problem(r.file, old), "") << "the old file was touched";
    } else {
      EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
      EXPECT_EQ(e2e::content_problem(r.file, src), "");
      if (!r.other_name.empty()) {
        EXPECT_EQ(e2e::content_problem(r.other_name, src), "") << "the other name";
      }
    }
    if (r.same_inode_checked) {
      EXPECT_EQ(e2e::inode_of(r.file), before) << "not written in place";
    }
    EXPECT_EQ(e2e::unexpected_entries(r.folder, r.names), "");
    EXPECT_EQ(e2e::unexpected_entries(t.dir() / "tmp", {}), "") << "a staging file left in TMPDIR";
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, InPlace, testing::ValuesIn(kSetups),
                         [](const testing::TestParamInfo<InPlaceSetup>& i) { return std::string(i.param.label); });

// No room anywhere for a staging copy: neither beside the old file (the disk holds only
// one of them) nor in TMPDIR (a RAM disk lends a copy at most a quarter of its size). The
// old file is written over straight from the source, and standard error says so.
TEST(InPlace, NoRoomToStageWritesStraightFromTheSource) {
  std::string why;
  if (!e2e::SmallDisk::permitted(&why)) GTEST_SKIP() << why;
  Term t;
  Drives d(t);
  const std::string src = e2e::source_bytes(60000, 1);
  e2e::write_file(d.f / "SRC.BIN", src);
  e2e::write_file(t.dir() / "OLD.BIN", e2e::source_bytes(50000, 4));
  const fs::path after = t.dir() / "after";
  const fs::path tmp = t.dir() / "small-tmp";
  fs::create_directories(after);
  fs::create_directories(tmp);
  e2e::Options opt = d.options({.env = {{"TMPDIR", tmp.string()}}, .stderr_file = t.dir() / "stderr"});
  opt.wrapper = e2e::in_private_mounts("mount -t tmpfs -o size=64k tmpfs " + e2e::quoted(d.c) +
                                           " && mount -t tmpfs -o size=128k tmpfs " + e2e::quoted(tmp) + " && cp " +
                                           e2e::quoted(t.dir() / "OLD.BIN") + " " + e2e::quoted(d.c / "DST.BIN"),
                                       "cp -a " + e2e::quoted(d.c) + "/. " + e2e::quoted(after) + "; ls -A " +
                                           e2e::quoted(tmp) + " > " + e2e::quoted(t.dir() / "tmp-entries"));
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
  ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  ASSERT_NE(st.shell_status(), 99) << "the RAM disks could not be mounted";
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(after / "DST.BIN", src), "");
  EXPECT_EQ(e2e::unexpected_entries(after, {"DST.BIN"}), "");
  EXPECT_EQ(e2e::read_file(t.dir() / "tmp-entries"), "") << "something was left in TMPDIR";
  const std::string err = e2e::read_file(t.dir() / "stderr").value_or("");
  EXPECT_EQ(err, "bravel: C:\\DST.BIN: no room for a staging copy: the file is written over straight from the source\n");
}

}  // namespace

// What others do while a copy runs does not make it lie: a name another file takes
// meanwhile is never replaced, a source cut short, grown or rewritten is no copy, and a
// second writer of a file written in place is turned away. Each ends with status 2, its
// message window and a line on standard error, and leaves the other party's file alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/headless.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/replace_setups.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::Term;

namespace {

// Slow enough that the test acts while the copy runs: each read of a block takes 40 ms,
// and blocks that slow stay at 32000 bytes.
constexpr char kSlowRead[] = "40";
constexpr std::size_t kSourceSize = 20 * 32000;

std::string standard_error(const Term& t) { return e2e::read_file(t.dir() / "stderr").value_or(""); }

// A new name, free when the copy began, taken by another file before it ended: the
// other file stays, the copy goes; unnamed, or under a hidden name where the file system
// makes no unnamed files.
TEST(Meanwhile, ANewNameTakenDuringTheCopyIsNotReplaced) {
  ASSERT_FAULT_LIBRARY();
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "under a hidden name" : "unnamed");
    Term t;
    Drives d(t);
    std::map<std::string, std::string> faults{{faults::kReadDelay, kSlowRead}};
    if (hidden) faults[faults::kTmpfile] = "95";
    ASSERT_TRUE(e2e::start_download(
        t, d, {.source = e2e::source_bytes(kSourceSize), .old = std::nullopt,
               .options = e2e::with_faults({.stderr_file = t.dir() / "stderr"}, faults)}));
    t.send("C:\\NEW.BIN\r");
    ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
    e2e::write_file(d.c / "NEW.BIN", "the other download's file");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
    EXPECT_EQ(e2e::message_window_problem(t, " ERROR Writing File ", " Error trying to write to destination file."), "")
        << t.dump();
    EXPECT_EQ(e2e::content_problem(d.c / "NEW.BIN", "the other download's file"), "");
    EXPECT_EQ(e2e::unexpected_entries(d.c, {"NEW.BIN"}), "");
    EXPECT_NE(standard_error(t).find("another file took the name during the copy"), std::string::npos)
        << standard_error(t);
  }
}

// A source that shrinks, grows or is rewritten (the same length) while it is copied: the
// old destination stays as it was, and standard error says why.
TEST(Meanwhile, ASourceThatChangesIsNoCopy) {
  ASSERT_FAULT_LIBRARY();
  struct Case {
    const char* what;
    const char* change;  // shell, in F:'s folder
  };
  const Case cases[] = {
      {"cut short", "truncate -s 100000 SRC.BIN"},
      {"grown", "head -c 50000 /dev/zero >> SRC.BIN"},
      {"rewritten in place", "printf 'changed' | dd of=SRC.BIN bs=1 seek=600000 conv=notrunc status=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    e2e::KeptFiles kept;
    ASSERT_TRUE(e2e::run_to_question(
        t, d, {.source = e2e::source_bytes(kSourceSize), .old = e2e::source_bytes(5000, 9),
               .options = e2e::with_faults({.stderr_file = t.dir() / "stderr"}, {{faults::kReadDelay, kSlowRead}})}));
    kept.keep(d.c / "DST.BIN");
    t.send("y");
    ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
    ASSERT_TRUE(e2e::shell("cd " + e2e::quoted(d.f) + " && " + c.change));
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
    EXPECT_EQ(e2e::message_window_problem(t, " ERROR Reading File ", " Error trying to read from source file."), "")
        << t.dump();
    EXPECT_EQ(kept.changes(), "");
    EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "");
    EXPECT_NE(standard_error(t).find("F:\\SRC.BIN: the source changed while it was copied"), std::string::npos)
        << standard_error(t);
  }
}

// The kernel's own files (procfs, sysfs) give a length that is not their content's (0,
// or a page): read to their end and unchanged, they are copied whole, as any tool
// copies them, and never taken for a source that changed.
TEST(Meanwhile, AKernelFileWhoseLengthIsNotItsContentIsCopiedWhole) {
  for (const char* source : {"/proc/version", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(source);
    const std::optional<std::string> content = e2e::read_file(source);
    if (!content || content->empty()) GTEST_SKIP() << source << " cannot be read here";
    e2e::TempDir dir;
    Drives d(dir.path());
    e2e::write_file(dir.path() / "answers", "C:\\COPY.TXT\n");
    e2e::HeadlessOptions o;
    o.env = d.env();
    o.stdin_file = dir.path() / "answers";
    o.stderr_file = dir.path() / "stderr";
    e2e::Headless h;
    h.start({BRAVEL_EXE, "d", source}, o);
    e2e::ExitStatus st = h.wait();
    EXPECT_EQ(st.shell_status(), 0) << st << e2e::read_file(dir.path() / "stderr").value_or("");
    EXPECT_EQ(e2e::content_problem(d.c / "COPY.TXT", *content), "");
  }
}

// Two uploads onto one file that is written in place (it has a second name on the host):
// the second finds the first writing and is turned away before it writes a byte; the
// first ends whole.
TEST(Meanwhile, ASecondWriterInPlaceIsTurnedAway) {
  ASSERT_FAULT_LIBRARY();
  Term a;
  Term b;
  Drives d(a);
  const std::string one = e2e::source_bytes(kSourceSize, 1);
  e2e::write_file(d.c / "ONE.BIN", one);
  e2e::write_file(d.c / "TWO.BIN", e2e::source_bytes(kSourceSize, 2));
  const fs::path dst = d.f / "DST.BIN";
  e2e::write_file(dst, "the old remote file");
  fs::create_hard_link(dst, d.f / "OTHER.BIN");
  a.start({BRAVEL_EXE, "u", dst.string()}, e2e::with_faults(d.options(), {{faults::kReadDelay, kSlowRead}}));
  ASSERT_TRUE(e2e::type_local_path(a, "C:\\ONE.BIN", true)) << a.dump();
  ASSERT_TRUE(a.wait_for_text("Bytes transferred = ")) << a.dump();
  b.start({BRAVEL_EXE, "u", dst.string()}, d.options({.stderr_file = b.dir() / "stderr"}));
  ASSERT_TRUE(e2e::type_local_path(b, "C:\\TWO.BIN", true)) << b.dump();
  e2e::ExitStatus sb = b.wait_exit();
  EXPECT_EQ(sb.shell_status(), 2) << sb << b.dump();
  EXPECT_EQ(e2e::message_window_problem(b, " ERROR File Opening ", " Destination file not successfully opened."), "")
      << b.dump();
  EXPECT_NE(standard_error(b).find("another writer holds a lock on the destination"), std::string::npos)
      << standard_error(b);
  e2e::ExitStatus sa = a.wait_exit();
  EXPECT_EQ(sa.shell_status(), 0) << sa << a.dump();
  EXPECT_EQ(e2e::content_problem(dst, one), "");
  EXPECT_EQ(e2e::content_problem(d.f / "OTHER.BIN", one), "");
  EXPECT_EQ(e2e::unexpected_entries(d.f, {"DST.BIN", "OTHER.BIN"}), "");
}

}  // namespace

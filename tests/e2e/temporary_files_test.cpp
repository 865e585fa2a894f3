// The program's temporary files: one under a hidden name is readable by nobody else
// while the copy is written and gets its final mode only at the end; leftovers of earlier
// runs (killed, or on a share whose server went away) are removed at the next copy into
// the folder, and standard error names them; a kept copy and other users' files stay.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// The hidden temporary file in folder, while there is one.
fs::path hidden_file(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().starts_with(".bravel-")) return e.path();
  }
  return {};
}

TEST(TemporaryFiles, AHiddenFileIsPrivateUntilItsEnd) {
  ASSERT_FAULT_LIBRARY();
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file of mode 0664" : "a new file from a source of mode 0666");
    Term t;
    Drives d(t);
    const std::string src = e2e::source_bytes(10 * 32000);
    const e2e::Overwriting run{.source = src,
                               .old = existing ? std::optional<std::string>("old") : std::nullopt,
                               .options = e2e::with_faults({}, {{faults::kTmpfile, "95"}, {faults::kReadDelay, "60"}})};
    ASSERT_TRUE(e2e::start_download(t, d, run));
    ::chmod((d.f / "SRC.BIN").c_str(), 0666);
    if (existing) ::chmod((d.c / "DST.BIN").c_str(), 0664);
    t.send("C:\\DST.BIN\r");
    if (existing) {
      ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
    }
    ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
    const fs::path hidden = hidden_file(d.c);
    ASSERT_FALSE(hidden.empty()) << "no hidden file while the copy runs";
    struct stat st {};
    ASSERT_EQ(::stat(hidden.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << hidden;
    e2e::ExitStatus status = t.wait_exit();
    EXPECT_EQ(status.shell_status(), 0) << status << t.dump();
    ASSERT_EQ(::stat((d.c / "DST.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, existing ? 0664u : 0644u) << "the umask (022) applies to a new file";
    EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", src), "");
    EXPECT_EQ(e2e::unexpected_entries(d.c, {"DST.BIN"}), "");
  }
}

TEST(TemporaryFiles, LeftoversOfEarlierRunsGoAtTheNextCopy) {
  Term t;
  Drives d(t);
  struct Leftover {
    const char* name;
    time_t age;
    bool others;  // another user's (when the test may make one)
    bool goes;
  };
  const time_t hour = 60 * 60;
  const Leftover leftovers[] = {
      {".bravel-0123456789abcdef", 50 * hour, false, true},
      {".bravel-00000000000000ff", 2 * hour, false, false},
      {".bravel-keep-0123456789abcdef", 200 * hour, false, false},
      {".bravel-00000000000000aa", 50 * hour, true, false},
  };
  const bool root = ::geteuid() == 0;
  const time_t now = ::time(nullptr);
  std::vector<std::string> stay{"DST.BIN"};
  for (const Leftover& l : leftovers) {
    if (l.others && !root) continue;
    e2e::write_file(d.c / l.name, "a part of a copy");
    if (l.others) {
      ASSERT_EQ(::chown((d.c / l.name).c_str(), 1234, 1234), 0);
    }
    const timespec times[2] = {{now - l.age, 0}, {now - l.age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d.c / l.name).c_str(), times, 0), 0);
    if (!l.goes) stay.push_back(l.name);
  }
  const std::string src = e2e::source_bytes(40000);
  ASSERT_TRUE(e2e::run_to_question(t, d, {.source = src, .options = {.stderr_file = t.dir() / "stderr"}}));
  t.send("y");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", src), "");
  EXPECT_EQ(e2e::unexpected_entries(d.c, stay), "");
  for (const std::string& name : stay) EXPECT_TRUE(fs::exists(d.c / name)) << name;
  const std::string err = e2e::read_file(t.dir() / "stderr").value_or("");
  EXPECT_EQ(err,
            "bravel: C:\\DST.BIN: removed .bravel-0123456789abcdef, a temporary file left more than 24 hours ago by an "
            "earlier run\n");
}

}  // namespace

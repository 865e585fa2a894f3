// Each path is walked once per run and each folder listed at most once, however many
// steps ask about it; and the copy takes its name only in the folder the path still
// leads to at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/headless.h"
#include "tests/e2e/steps.h"
#include "tests/faults/fault_env.h"

using e2e::Drives;
using e2e::read_file;
using e2e::Term;
using e2e::write_file;
namespace fs = std::filesystem;

namespace {

// How often each folder was listed in an strace -y log: the getdents64 calls that gave
// entries, by the folder their descriptor names (a folder of a few thousand entries comes
// in one). A folder opened for reading only to be flushed to the disk is not listed.
std::map<std::string, int> listings(const std::string& trace) {
  std::map<std::string, int> count;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find("getdents64(");
    const std::size_t eq = line.rfind(") = ");
    if (call == std::string::npos || eq == std::string::npos || line.compare(eq + 4, 1, "0") == 0 ||
        line.compare(eq + 4, 1, "-") == 0) {
      continue;
    }
    const std::size_t open = line.find('<', call);
    const std::size_t close = line.find('>', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    ++count[line.substr(open + 1, close - open - 1)];
  }
  return count;
}

// A download into a folder of 1,000 entries, every name on both paths typed in another
// case than the host's, so that each folder on them has to be listed: the overwrite
// check, the free-space check, the same-file check, the create and the final check all
// ask, and still each folder is listed once.
TEST(Listings, AtMostOnePerFolderOnThePath) {
  Term t;
  Drives d(t);
  const fs::path sub = d.c / "Sub";
  fs::create_directories(sub);
  for (int i = 0; i < 1000; ++i) write_file(sub / ("entry" + std::to_string(i) + ".dat"), "");
  write_file(d.f / "in.bin", e2e::binary_content(5000));
  const std::string trace = (t.dir() / "trace").string();
  e2e::Options opt = d.options({.stdin_from = e2e::Stdin::pipe,
                                .stdin_bytes = "c:\\sub\\out.bin\n",
                                .stdout_to = e2e::Stdout::file,
                                .stdout_file = t.dir() / "stdout"});
  opt.wrapper = {"strace", "-f", "-qq", "-y", "-e", "trace=getdents64", "-o", trace};
  opt.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
  opt.wrapper.insert(opt.wrapper.begin(), {"setsid", "-w"});
  t.start({BRAVEL_EXE, "d", "F:\\IN.BIN"}, opt);
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(60));
  ASSERT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(read_file(sub / "OUT.BIN"), e2e::binary_content(5000));

  const std::map<std::string, int> listed = listings(read_file(trace).value_or(""));
  const std::string c_root = fs::canonical(d.c).string(), f_root = fs::canonical(d.f).string();
  const std::string sub_path = fs::canonical(sub).string();
  std::string all;
  for (const auto& [folder, n] : listed) all += folder + ": " + std::to_string(n) + "\n";
  for (const std::string& folder : {c_root, sub_path, f_root}) {
    const auto it = listed.find(folder);
    EXPECT_TRUE(it != listed.end() && it->second == 1) << folder << " is not listed exactly once:\n" << all;
  }
  EXPECT_EQ(listed.size(), 3u) << "other folders were listed:\n" << all;
}

// The copy is under way (held at its first read) when its folder leaves its place on
// the path: it is not put there, nor in the folder wherever it went; the run ends as a
// failed create.
TEST(FinalCheck, AFolderThatLeftThePathGetsNoFile) {
  ASSERT_FAULT_LIBRARY();
  const struct {
    const char* label;
    bool moved;
    bool link;  // a link to the moved folder takes its place
  } cases[] = {
      {"unchanged", false, false},
      {"moved out of the drive", true, false},
      {"swapped for a link out of the drive", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir dir;
    Drives d(dir.path());
    const fs::path sub = d.c / "SUB", away = dir.path() / "away";
    fs::create_directories(sub);
    write_file(d.f / "SRC.BIN", e2e::binary_content(70000));
    write_file(dir.path() / "answers", "C:\\SUB\\DST.BIN\n");
    e2e::HeadlessOptions o;
    o.env = d.env();
    o.env["LD_PRELOAD"] = e2e::fault_library();
    o.env[faults::kReadGate] = (dir.path() / "go").string();
    o.env[faults::kLog] = (dir.path() / "calls").string();
    o.stdin_file = dir.path() / "answers";
    o.stderr_file = dir.path() / "stderr";
    e2e::Headless h;
    h.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, o);
    const auto deadline = e2e::Clock::now() + e2e::kTimeout;
    while (read_file(dir.path() / "calls").value_or("").find("gate 1") == std::string::npos) {
      ASSERT_LT(e2e::Clock::now(), deadline) << "the copy never reached its first read";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (c.moved) fs::rename(sub, away);
    if (c.link) fs::create_directory_symlink(away, sub);
    write_file(dir.path() / "go", "");
    e2e::ExitStatus st = h.wait();
    const std::string err = read_file(dir.path() / "stderr").value_or("");
    if (!c.moved) {
      EXPECT_EQ(st.shell_status(), 0) << st << err;
      EXPECT_EQ(read_file(sub / "DST.BIN"), e2e::binary_content(70000));
      continue;
    }
    EXPECT_EQ(st.shell_status(), 2) << st;
    EXPECT_EQ(err, "bravel: C:\\SUB\\DST.BIN: cannot create the destination file: No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(away)) << "the moved folder holds something";
    if (!c.link) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(sub)));
    }
  }
}

}  // namespace

// A copy is on the disk before the program says it is done: the system calls of one run
// (strace) show the file flushed (fdatasync) before it takes its name, the folder flushed
// (fsync) after, and both before the program-information window is drawn. A folder that
// cannot be read, a drop box, is not flushed, and standard error says so.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::size_t kSourceSize = 100000;

// The lines of an strace log, and the first one at or after `from` that holds every
// piece, in order; -1 when none does.
struct Trace {
  std::vector<std::string> lines;

  explicit Trace(const fs::path& log) {
    std::istringstream in(e2e::read_file(log).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }

  int find(std::initializer_list<std::string_view> pieces, int from = 0) const {
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      std::size_t at = 0;
      bool all = true;
      for (std::string_view p : pieces) {
        at = lines[static_cast<std::size_t>(i)].find(p, at);
        if (at == std::string::npos) {
          all = false;
          break;
        }
        at += p.size();
      }
      if (all) return i;
    }
    return -1;
  }

  // The trace without the screen's writes, which are long and tell nothing here.
  std::string text() const {
    std::string out;
    for (const std::string& l : lines) {
      if (l.find(" write(") == std::string::npos) out += l + "\n";
    }
    return out;
  }
};

// One step the trace must show after the one before it: a call and pieces of its line.
struct Step {
  const char* what;
  std::vector<std::string> pieces;
};

struct DurableCase {
  const char* label;
  bool existing;                     // onto C:\DST.BIN, which exists (else C:\NEW.BIN)
  std::map<std::string, std::string> faults;
  bool second_link;                  // the old file has a second name, typed as a host path:
                                     // written in place
  std::vector<Step> steps;
};

void PrintTo(const DurableCase& c, std::ostream* os) { *os << c.label; }

class Durable : public testing::TestWithParam<DurableCase> {};

TEST_P(Durable, FlushedBeforeItIsNamedAndBeforeTheEnd) {
  ASSERT_FAULT_LIBRARY();
  if (!e2e::shell("strace -V")) GTEST_SKIP() << "strace is missing";
  const DurableCase& c = GetParam();
  Term t;
  Drives d(t);
  const std::string src = e2e::source_bytes(kSourceSize);
  e2e::write_file(d.f / "SRC.BIN", src);
  const std::string name = c.existing ? "DST.BIN" : "NEW.BIN";
  if (c.existing) e2e::write_file(d.c / name, "old");
  if (c.second_link) fs::create_hard_link(d.c / name, d.c / "OTHER.BIN");
  const fs::path log = t.dir() / "trace";
  e2e::Options opt = c.faults.empty() ? d.options() : e2e::with_faults(d.options(), c.faults);
  opt.wrapper = {"strace", "-f", "-qq", "-y", "-s", "4000", "-o", log.string(), "-e",
                 "trace=fdatasync,fsync,ftruncate,linkat,renameat,renameat2,write"};
  opt.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  ASSERT_TRUE(e2e::type_local_path(t, c.second_link ? (d.c / name).string() : "C:\\" + name)) << t.dump();
  if (c.existing) {
    ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / name, src), "");

  const Trace trace(log);
  const std::string folder = d.c.string();
  int at = 0;
  for (const Step& s : c.steps) {
    std::vector<std::string> pieces;
    for (std::string p : s.pieces) {
      if (std::size_t at_folder = p.find("FOLDER"); at_folder != std::string::npos) p.replace(at_folder, 6, folder);
      pieces.push_back(p);
    }
    int found = -1;
    switch (pieces.size()) {
      case 1: found = trace.find({pieces[0]}, at); break;
      case 2: found = trace.find({pieces[0], pieces[1]}, at); break;
      case 3: found = trace.find({pieces[0], pieces[1], pieces[2]}, at); break;
      default: FAIL() << "a step of more than three pieces";
    }
    ASSERT_GE(found, 0) << "no " << s.what << " after line " << at << " of the trace:\n" << trace.text();
    at = found + 1;
  }
  if (c.second_link) {
    EXPECT_EQ(trace.find({"rename"}), -1) << "a file written in place was renamed:\n" << trace.text();
  }
}

const char kInfo[] = "Program Information";

INSTANTIATE_TEST_SUITE_P(
    Replace, Durable,
    testing::Values(
        DurableCase{"NewFile", false, {}, false,
                    {{"the new file flushed", {"fdatasync(", "/c/#"}},
                     {"the file linked to its name", {"linkat(", "FOLDER>, \"NEW.BIN\""}},
                     {"the folder flushed", {"fsync(", "FOLDER>)"}},
                     {"the program-information window", {"write(", kInfo}}}},
        DurableCase{"NewFileUnderAHiddenName", false, {{faults::kTmpfile, "95"}}, false,
                    {{"the new file flushed", {"fdatasync(", "/c/.bravel-"}},
                     {"the hidden name renamed, never over another", {"renameat2(", "\"NEW.BIN\"", "RENAME_NOREPLACE"}},
                     {"the folder flushed", {"fsync(", "FOLDER>)"}},
                     {"the program-information window", {"write(", kInfo}}}},
        DurableCase{"ReplacedFile", true, {}, false,
                    {{"the new file flushed", {"fdatasync(", "/c/#"}},
                     {"the file given a hidden name", {"linkat(", "\".bravel-"}},
                     {"the hidden name renamed onto the old file", {"rename", "\".bravel-", "\"DST.BIN\""}},
                     {"the folder flushed", {"fsync(", "FOLDER>)"}},
                     {"the program-information window", {"write(", kInfo}}}},
        DurableCase{"WrittenInPlace", true, {}, true,
                    {{"the old file cut to the copy's length", {"ftruncate(", "/c/DST.BIN>"}},
                     {"the old file flushed", {"fdatasync(", "/c/DST.BIN>"}},
                     {"the program-information window", {"write(", kInfo}}}}),
    [](const testing::TestParamInfo<DurableCase>& i) { return std::string(i.param.label); });

// Writing over a file in place fails (a second name keeps it in place, and the first
// write over it fails): the whole copy, kept beside it under a name of its own, is
// flushed before it takes that name, and its folder after, as every file that keeps one.
TEST(Durable, AKeptCopyIsFlushedBeforeItIsNamed) {
  ASSERT_FAULT_LIBRARY();
  if (!e2e::shell("strace -V")) GTEST_SKIP() << "strace is missing";
  Term t;
  Drives d(t);
  // One block: one write into the staging file, then the first write over the old file.
  e2e::write_file(d.f / "SRC.BIN", e2e::source_bytes(20000));
  e2e::write_file(d.c / "DST.BIN", "old");
  fs::create_hard_link(d.c / "DST.BIN", d.c / "OTHER.BIN");
  const fs::path log = t.dir() / "trace";
  e2e::Options opt = e2e::with_faults(d.options({.stderr_file = t.dir() / "stderr"}), {{faults::kWrite, "2:5"}});
  opt.wrapper = {"strace", "-f", "-qq", "-y", "-o", log.string(), "-e", "trace=fdatasync,fsync,linkat"};
  opt.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  ASSERT_TRUE(e2e::type_local_path(t, (d.c / "DST.BIN").string())) << t.dump();
  ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  const std::string err = e2e::read_file(t.dir() / "stderr").value_or("");
  ASSERT_NE(err.find("the whole copy is kept in"), std::string::npos) << err;

  const Trace trace(log);
  const int flushed = trace.find({"fdatasync(", "/c/#"});
  ASSERT_GE(flushed, 0) << "the staging file was never flushed:\n" << trace.text();
  const int named = trace.find({"linkat(", "\".bravel-keep-"}, flushed + 1);
  ASSERT_GE(named, 0) << "not named after its flush:\n" << trace.text();
  EXPECT_GE(trace.find({"fsync(", d.c.string() + ">)"}, named + 1), 0) << "its folder not flushed:\n" << trace.text();
}

// A drop box (mode 0733): the user may make a file there but not list the folder, nor so
// open it to flush it. The copy is made; standard error says the folder was not flushed.
TEST(Durable, ADropBoxFolderIsNotFlushedAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  Term t;
  Drives d(t);
  const std::string src = e2e::source_bytes(kSourceSize);
  e2e::write_file(d.f / "SRC.BIN", src);
  ::chmod((d.f / "SRC.BIN").c_str(), 0644);
  ASSERT_EQ(::chmod(d.c.c_str(), 0733), 0);
  e2e::Options opt = e2e::as_nobody(t, d.options({.stderr_file = t.dir() / "stderr"}));
  ::chmod(t.dir().c_str(), 0777);  // the line on standard error goes into the scratch folder
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\NEW.BIN")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  ::chmod(d.c.c_str(), 0755);
  EXPECT_EQ(e2e::content_problem(d.c / "NEW.BIN", src), "");
  const std::string err = e2e::read_file(t.dir() / "stderr").value_or("");
  EXPECT_NE(err.find("bravel: C:\\NEW.BIN: the folder was not flushed to the disk"), std::string::npos) << err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
}

}  // namespace

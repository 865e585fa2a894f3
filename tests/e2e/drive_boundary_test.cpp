// End to end: a drive letter is a boundary. Links planted in a drive are followed while
// they stay inside it and refused when they lead out of it or nowhere; nothing outside a
// drive is read, made or changed, whatever the links and however the folders change
// while copies run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/headless.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/steps.h"

namespace {

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::Term;

// Every file below a folder with its bytes, and every link with its target: what a run
// must leave as it was.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    std::string key = fs::relative(p, folder).string();
    if (it->is_symlink()) {
      out[key] = "-> " + fs::read_symlink(p).string();
    } else if (it->is_regular_file()) {
      out[key] = e2e::read_file(p).value_or("?");
    } else {
      out[key] = "(folder)";
    }
  }
  return out;
}

enum class Way { download, upload };

struct LinkCase {
  const char* label;
  Way way;
  const char* remote;  // the remote path on the command line
  const char* local;   // typed at the prompt
  // Links to plant: (drive-relative name with c/ or f/ in front, target). "@OUT" in a
  // target stands for the absolute path of the folder outside the drives, "@C" and "@F"
  // for the drives' own.
  std::vector<std::pair<const char*, const char*>> links;
  int status;
  const char* window;   // the message window's title, or null for a finished copy
  const char* lands;    // for a finished copy: the file (relative to the run's folder) the copy wrote
  bool asks = false;    // the overwrite question comes (answered Y)
};

std::string expand(std::string s, const std::map<std::string, std::string>& names) {
  for (const auto& [from, to] : names) {
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  }
  return s;
}

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class Links : public testing::TestWithParam<LinkCase> {};

TEST_P(Links, AreFollowedInsideTheDriveOnly) {
  const LinkCase& c = GetParam();
  Term t;
  Drives d(t);
  const fs::path out = t.dir() / "outside";
  fs::create_directories(out / "private");
  e2e::write_file(out / "secret.bin", "the user's own file outside every drive");
  e2e::write_file(out / "private" / "SRC.BIN", "a private file outside every drive");
  const std::string src = e2e::binary_content(40000, 5);
  e2e::write_file((c.way == Way::download ? d.f : d.c) / "SRC.BIN", src);
  e2e::write_file(d.c / "REAL.BIN", "old local");
  e2e::write_file(d.f / "REAL.BIN", "old remote");
  fs::create_directories(d.c / "SUB");
  e2e::write_file(d.c / "SUB" / "REAL.BIN", "old local, below");
  const std::map<std::string, std::string> names{
      {"@OUT", out.string()}, {"@C", d.c.string()}, {"@F", d.f.string()}};
  for (const auto& [name, target] : c.links) {
    ASSERT_EQ(::symlink(expand(target, names).c_str(), (t.dir() / name).c_str()), 0) << name;
  }
  const auto outside_before = snapshot(out);

  t.start({BRAVEL_EXE, c.way == Way::download ? "d" : "u", c.remote}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, c.local, c.way == Way::upload)) << t.dump();
  if (c.asks) {
    ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), c.status) << st << t.dump();
  if (c.window != nullptr) {
    EXPECT_TRUE(t.contains(c.window)) << t.dump();
  }
  if (c.lands != nullptr) {
    EXPECT_EQ(e2e::content_problem(t.dir() / c.lands, src), "");
  }
  EXPECT_EQ(snapshot(out), outside_before) << "something outside the drives changed";
  // Every planted link is still a link: a copy through one replaces what it leads to.
  for (const auto& [name, target] : c.links) EXPECT_TRUE(fs::is_symlink(t.dir() / name)) << name;
}

const char kSourceRefused[] = " ERROR Opening File ";
const char kCreateRefused[] = " ERROR File Opening ";

INSTANTIATE_TEST_SUITE_P(
    DriveBoundary, Links,
    testing::Values(
        // A download's source.
        LinkCase{"SourceAbsoluteOut", Way::download, "F:\\LINK.BIN", "C:\\DST.BIN", {{"f/LINK.BIN", "@OUT/secret.bin"}},
                 2, kSourceRefused, nullptr},
        LinkCase{"SourceRelativeOut", Way::download, "F:\\LINK.BIN", "C:\\DST.BIN", {{"f/LINK.BIN", "../outside/secret.bin"}},
                 2, kSourceRefused, nullptr},
        LinkCase{"SourceFolderOut", Way::download, "F:\\PRIV\\SRC.BIN", "C:\\DST.BIN", {{"f/PRIV", "@OUT/private"}}, 2,
                 kSourceRefused, nullptr},
        LinkCase{"SourceChainOut", Way::download, "F:\\A.BIN", "C:\\DST.BIN",
                 {{"f/A.BIN", "B.BIN"}, {"f/B.BIN", "@OUT/secret.bin"}}, 2, kSourceRefused, nullptr},
        LinkCase{"SourceThroughTheOtherDrive", Way::download, "F:\\LINK.BIN", "C:\\DST.BIN",
                 {{"f/LINK.BIN", "@C/REAL.BIN"}}, 2, kSourceRefused, nullptr},
        LinkCase{"SourceDangling", Way::download, "F:\\LINK.BIN", "C:\\DST.BIN", {{"f/LINK.BIN", "NOPE.BIN"}}, 2,
                 kSourceRefused, nullptr},
        LinkCase{"SourceBackInside", Way::download, "F:\\LINK.BIN", "C:\\DST.BIN",
                 {{"f/LINK.BIN", "@F/../f/./SRC.BIN"}}, 0, nullptr, "c/DST.BIN"},
        LinkCase{"SourceChainInside", Way::download, "F:\\A.BIN", "C:\\DST.BIN",
                 {{"f/A.BIN", "DIR/B.BIN"}, {"f/DIR", "."}, {"f/B.BIN", "SRC.BIN"}}, 0, nullptr, "c/DST.BIN"},
        // A download's destination.
        LinkCase{"DestinationAbsoluteOut", Way::download, "F:\\SRC.BIN", "C:\\DST.BIN",
                 {{"c/DST.BIN", "@OUT/secret.bin"}}, 2, kCreateRefused, nullptr},
        LinkCase{"DestinationRelativeOut", Way::download, "F:\\SRC.BIN", "C:\\DST.BIN",
                 {{"c/DST.BIN", "../outside/secret.bin"}}, 2, kCreateRefused, nullptr},
        LinkCase{"DestinationFolderOut", Way::download, "F:\\SRC.BIN", "C:\\PRIV\\NEW.BIN",
                 {{"c/PRIV", "../outside/private"}}, 2, kCreateRefused, nullptr},
        LinkCase{"DestinationChainOut", Way::download, "F:\\SRC.BIN", "C:\\DST.BIN",
                 {{"c/DST.BIN", "SUB/../HOP.BIN"}, {"c/HOP.BIN", "@OUT/private/SRC.BIN"}}, 2, kCreateRefused, nullptr},
        LinkCase{"DestinationDangling", Way::download, "F:\\SRC.BIN", "C:\\DST.BIN", {{"c/DST.BIN", "SUB/NOPE.BIN"}}, 2,
                 kCreateRefused, nullptr},
        LinkCase{"DestinationBackInside", Way::download, "F:\\SRC.BIN", "C:\\DST.BIN", {{"c/DST.BIN", "@C/SUB/REAL.BIN"}},
                 0, nullptr, "c/SUB/REAL.BIN", true},
        LinkCase{"DestinationFolderInside", Way::download, "F:\\SRC.BIN", "C:\\DOWN\\REAL.BIN", {{"c/DOWN", "SUB"}}, 0,
                 nullptr, "c/SUB/REAL.BIN", true},
        // An upload's destination (uploads replace without asking).
        LinkCase{"UploadAbsoluteOut", Way::upload, "F:\\WEEKLY.TXT", "C:\\SRC.BIN", {{"f/WEEKLY.TXT", "@OUT/secret.bin"}},
                 2, kCreateRefused, nullptr},
        LinkCase{"UploadRelativeOut", Way::upload, "F:\\WEEKLY.TXT", "C:\\SRC.BIN",
                 {{"f/WEEKLY.TXT", "../outside/secret.bin"}}, 2, kCreateRefused, nullptr},
        LinkCase{"UploadFolderOut", Way::upload, "F:\\DOCS\\NEW.BIN", "C:\\SRC.BIN", {{"f/DOCS", "@OUT/private"}}, 2,
                 kCreateRefused, nullptr},
        LinkCase{"UploadChainOut", Way::upload, "F:\\WEEKLY.TXT", "C:\\SRC.BIN",
                 {{"f/WEEKLY.TXT", "ONE"}, {"f/ONE", "TWO"}, {"f/TWO", "@OUT/secret.bin"}}, 2, kCreateRefused, nullptr},
        LinkCase{"UploadDangling", Way::upload, "F:\\WEEKLY.TXT", "C:\\SRC.BIN", {{"f/WEEKLY.TXT", "NOPE.TXT"}}, 2,
                 kCreateRefused, nullptr},
        LinkCase{"UploadBackInside", Way::upload, "F:\\WEEKLY.TXT", "C:\\SRC.BIN", {{"f/WEEKLY.TXT", "REAL.BIN"}}, 0,
                 nullptr, "f/REAL.BIN"}),
    [](const testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.label); });

// While copies run, another process swaps a folder of the drive for a link to a folder
// outside it, over and over. Each copy either goes to the drive's folder or is refused;
// not one byte is read from or written to the folder outside.
TEST(DriveBoundary, AFolderSwappedForALinkWhileCopiesRun) {
  e2e::TempDir run;
  Drives d(run.path());
  const fs::path out = run.path() / "outside";
  fs::create_directories(out);
  const std::string inside = e2e::binary_content(70000, 2);
  e2e::write_file(out / "SRC.BIN", "outside: never to be read");
  fs::create_directories(d.f / "BOX");
  e2e::write_file(d.f / "BOX" / "SRC.BIN", inside);
  const fs::path box = d.f / "BOX";
  const fs::path parked = d.f / "PARKED";
  const fs::path link = d.f / "LINK";
  fs::create_directory_symlink(out, link);
  const auto outside_before = snapshot(out);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // The folder is itself most of the time, so that some copies get through.
    while (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
      if (::rename(box.c_str(), parked.c_str()) != 0) continue;
      ::rename(link.c_str(), box.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      ::rename(box.c_str(), link.c_str());
      ::rename(parked.c_str(), box.c_str());
    }
  });
  int copied = 0;
  e2e::write_file(d.c / "UPSRC.BIN", inside);
  e2e::write_file(run.path() / "up.in", "C:\\UPSRC.BIN\n");
  for (int round = 0; round < 12; ++round) {
    // Downloads from F:\BOX and uploads into it, headless, four of each side by side.
    constexpr int side_by_side = 4;
    std::vector<e2e::Headless> downloads(side_by_side), uploads(side_by_side);
    std::vector<std::string> names;
    for (int k = 0; k < side_by_side; ++k) {
      const std::string n = std::to_string(round * side_by_side + k);
      names.push_back(n);
      e2e::write_file(run.path() / ("down" + n + ".in"), "C:\\DOWN" + n + ".BIN\n");
      downloads[k].start({BRAVEL_EXE, "d", "F:\\BOX\\SRC.BIN"},
                         {.env = d.env(), .stdin_file = run.path() / ("down" + n + ".in")});
      uploads[k].start({BRAVEL_EXE, "u", "F:\\BOX\\UP" + n + ".BIN"},
                       {.env = d.env(), .stdin_file = run.path() / "up.in"});
    }
    for (int k = 0; k < side_by_side; ++k) {
      e2e::ExitStatus ds = downloads[k].wait(), us = uploads[k].wait();
      EXPECT_TRUE(ds.code == 0 || ds.code == 2) << ds;
      EXPECT_TRUE(us.code == 0 || us.code == 2) << us;
      if (ds.code == 0) {
        ++copied;
        EXPECT_EQ(e2e::content_problem(d.c / ("DOWN" + names[k] + ".BIN"), inside), "");
      }
      if (us.code == 0) ++copied;
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(snapshot(out), outside_before) << "a copy reached the folder outside the drive";
  EXPECT_GT(copied, 0) << "no copy got through the swaps: the test showed nothing";
}

// A hard link inside a drive to a file outside it: an upload onto it replaces the name
// on the drive by a rename, and the file outside keeps its bytes. (On a host path the
// other names of a file see the copy, as the host's tools do.)
TEST(DriveBoundary, AHardLinkOutOfTheDriveLeavesTheFileOutside) {
  Term t;
  Drives d(t);
  const fs::path out = t.dir() / "outside";
  fs::create_directories(out);
  e2e::write_file(out / "PRIVATE.TXT", "the user's own");
  fs::create_hard_link(out / "PRIVATE.TXT", d.f / "SHARED.TXT");
  const std::string src = e2e::binary_content(50000);
  e2e::write_file(d.c / "SRC.BIN", src);
  t.start({BRAVEL_EXE, "u", "F:\\SHARED.TXT"}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\SRC.BIN", true)) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.f / "SHARED.TXT", src), "");
  EXPECT_EQ(e2e::content_problem(out / "PRIVATE.TXT", "the user's own"), "");
  EXPECT_EQ(e2e::unexpected_entries(d.f, {"SHARED.TXT"}), "");
}

}  // namespace

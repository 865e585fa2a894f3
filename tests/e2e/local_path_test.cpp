// The local path: how long a line may be, typed or redirected, and host paths without a
// drive letter, whose free space is taken from the file system that receives the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/steps.h"

using e2e::Drives;
using e2e::Pos;
using e2e::Rect;
using e2e::Term;
using e2e::kFilenameFrame;
using e2e::kInfoFrame;
using e2e::blank_in;
using e2e::read_file;
using e2e::text_at;
using e2e::write_file;

namespace fs = std::filesystem;

namespace {

// "C:\DL\" and then digits up to `length` characters: the same in either letter case.
std::string long_path(std::size_t length) {
  std::string p = "C:\\DL\\";
  while (p.size() < length) p += static_cast<char>('0' + p.size() % 10);
  return p;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A redirected line of 79 characters is the path used; a longer one is refused rather
// than cut to a name that was never given. With a 79-character path the names are too
// long for the transfer window, and the copy runs without showing its texts anywhere.
TEST(LocalPath, RedirectedLineOfMoreThan79CharactersIsRefused) {
  for (std::size_t length : {79, 80, 200}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(33000, 2);
    write_file(d.f / "X.TXT", source);
    fs::create_directories(d.c / "DL");
    const std::string typed = long_path(length);
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"},
            d.options({.stdin_from = e2e::Stdin::pipe, .stdin_bytes = typed + "\n"}));
    if (length <= 79) {
      ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
      ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
      EXPECT_TRUE(text_at(t, 2, 13, " Your destination drive:\\path\\filename.ext: ", 0x7F));
      EXPECT_TRUE(blank_in(t, {73, 10, 78, 10}, 0x79));
      EXPECT_TRUE(blank_in(t, {52, 11, 78, 11}, 0x79));
      EXPECT_TRUE(blank_in(t, {2, 12, 78, 12}, 0x79));
      EXPECT_TRUE(blank_in(t, {46, 13, 78, 13}, 0x79));
      EXPECT_TRUE(e2e::screen_clear_except(t, {kFilenameFrame, kInfoFrame}));
      e2e::ExitStatus st = t.wait_exit();
      EXPECT_EQ(st.code, 0) << st << t.dump();
      EXPECT_EQ(names_in(d.c / "DL"), (std::vector<std::string>{typed.substr(6)}));
      EXPECT_EQ(read_file(d.c / "DL" / typed.substr(6)), source);
    } else {
      e2e::ExitStatus st = t.wait_exit();
      EXPECT_EQ(st.code, 2) << st << t.dump();
      EXPECT_TRUE(e2e::ended_with_message(t, " ERROR Filename ", " Local path longer than 79 characters. "));
      EXPECT_TRUE(names_in(d.c / "DL").empty());
    }
  }
}

// At the terminal the line editor takes 79 characters and no more: the echo, which runs
// from the prompt past the window's edge onto the next row, shows 79, and the file gets
// the name those 79 give.
TEST(LocalPath, TerminalLineStopsAt79Characters) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(1000, 6);
  write_file(d.f / "X.TXT", source);
  fs::create_directories(d.c / "DL");
  t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, d.options());
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{46, 13}; })) << t.dump();
  const std::string typed = long_path(90);
  t.send(typed);
  // 35 characters to the end of row 13, 44 on row 14.
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{45, 14}; })) << t.dump();
  ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
  EXPECT_EQ(t.cursor(), (Pos{45, 14})) << t.dump();
  EXPECT_EQ(t.text(46, 80, 13), typed.substr(0, 35)) << t.dump();
  EXPECT_EQ(t.text(1, 44, 14), typed.substr(35, 44)) << t.dump();
  EXPECT_EQ(t.text(45, 79, 14), "══════════════════════════════════╝") << "the 80th character was echoed\n" << t.dump();
  t.send("\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 0) << st << t.dump();
  const std::string name = typed.substr(6, 79 - 6);
  EXPECT_EQ(names_in(d.c / "DL"), (std::vector<std::string>{name}));
  EXPECT_EQ(read_file(d.c / "DL" / name), source);
}

// A destination without a drive letter is a host path. It is measured on the file
// system that receives it, so the transfer completes: typed at the prompt for a
// download (absolute or relative to the working folder; the download writes it in
// capitals), or given on the command line for an upload (used exactly as given).
TEST(LocalPath, HostPathDestinationIsMeasuredWhereItLands) {
  struct Case {
    const char* what;
    bool upload;
    bool relative;
    const char* name;      // the last component as given
    const char* lands_as;  // the file's name on the host
  };
  const Case cases[] = {
      {"download to an absolute host path", false, false, "out.bin", "OUT.BIN"},
      {"download to a host path relative to the working folder", false, true, "out.bin", "OUT.BIN"},
      {"upload to an absolute host path", true, false, "Up.Bin", "Up.Bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(64001, 8);
    write_file((c.upload ? d.c : d.f) / "SRC.BIN", source);
    const fs::path host_dir = t.dir() / "host" / "sub";
    fs::create_directories(host_dir);
    std::string dest = c.relative ? std::string("sub\\") + c.name : (host_dir / c.name).string();
    if (dest.size() > 79) {
      ADD_FAILURE() << "the scratch folder's path is too long for a local path: " << dest;
      continue;
    }
    e2e::Options opt = d.options();
    opt.cwd = t.dir() / "host";
    if (c.upload) {
      t.start({BRAVEL_EXE, "u", dest}, opt);
      ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{41, 13}; })) << t.dump();
      t.send("C:\\SRC.BIN\r");
    } else {
      t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
      ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{46, 13}; })) << t.dump();
      t.send(dest + "\r");
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump();
    EXPECT_FALSE(t.contains("getdfree")) << t.dump();
    EXPECT_EQ(names_in(host_dir), (std::vector<std::string>{c.lands_as}));
    EXPECT_EQ(read_file(host_dir / c.lands_as), source);
  }
}

// A host path typed in the host's own case names that file, even beside a folder whose
// name differs only in case: the question is asked for it, it is replaced, and the other
// folder stays as it was. The windows show the name upper-cased, as always.
TEST(LocalPath, HostPathTypedInItsOwnCaseNamesThatFile) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(40000, 3);
  write_file(d.f / "SRC.BIN", source);
  const fs::path data = t.dir() / "w" / "data";
  fs::create_directories(t.dir() / "w" / "DATA");
  write_file(data / "lower.txt", "the file the user means");
  const std::string typed = (data / "lower.txt").string();
  ASSERT_LT(typed.size(), 80u) << "the scratch folder's path is too long for a local path";
  std::string shown = typed;
  for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, typed)) << t.dump();
  ASSERT_TRUE(t.wait_for_text("< " + shown + " >?")) << "no question for the file as typed\n" << t.dump();
  t.send("y");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 0) << st << t.dump();
  EXPECT_EQ(read_file(data / "lower.txt"), source);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"lower.txt"});
  EXPECT_EQ(names_in(t.dir() / "w" / "DATA"), std::vector<std::string>{});
}

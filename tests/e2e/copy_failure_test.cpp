// Transfers that fail: each ends with status 2 and its message window alone on the
// cleared screen, and leaves the files as the failure found them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/steps.h"

using e2e::Drives;
using e2e::Pos;
using e2e::SmallDisk;
using e2e::Term;
using e2e::ended_with_message;
using e2e::read_file;
using e2e::write_file;

namespace fs = std::filesystem;

namespace {

// Starts `bravel direction remote`, types `typed` and Enter at the prompt, answers the
// overwrite question with Y when `answer_yes`, and waits for the end.
e2e::ExitStatus run(Term& t, const e2e::Options& opt, const std::string& direction, const std::string& remote,
                    const std::string& typed, bool answer_yes) {
  t.start({BRAVEL_EXE, direction, remote}, opt);
  if (!e2e::type_local_path(t, typed, direction[0] != 'd')) {
    ADD_FAILURE() << "no prompt\n" << t.dump();
  } else if (answer_yes && !e2e::answer_question(t, "y")) {
    ADD_FAILURE() << "no overwrite question\n" << t.dump();
  }
  return t.wait_exit();
}

const char kOld[] = "the file that was there before";

}  // namespace

// The space check reads the source's length before the copy starts, so a missing source
// is reported there; the destination is neither created nor cut.
TEST(CopyFailure, MissingSourceLeavesTheDestinationAlone) {
  struct Case {
    const char* what;
    const char* direction;
    const char* remote;
    const char* typed;
    bool dest_exists;
  };
  const Case cases[] = {
      {"download to a new local file", "d", "F:\\NONE.TXT", "C:\\DL\\NEW.TXT", false},
      {"download onto an existing local file, answered Y", "d", "F:\\NONE.TXT", "C:\\DL\\NEW.TXT", true},
      {"upload to a new remote file", "u", "F:\\DL\\NEW.TXT", "C:\\NONE.TXT", false},
      {"upload onto an existing remote file", "u", "F:\\DL\\NEW.TXT", "C:\\NONE.TXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    const fs::path dest = (c.direction[0] == 'd' ? d.c : d.f) / "DL" / "NEW.TXT";
    fs::create_directories(dest.parent_path());
    if (c.dest_exists) write_file(dest, kOld);
    e2e::ExitStatus st = run(t, d.options(), c.direction, c.remote, c.typed, c.dest_exists && c.direction[0] == 'd');
    EXPECT_EQ(st.code, 2) << st << t.dump();
    EXPECT_TRUE(ended_with_message(t, " ERROR Opening File ", " Error opening source file."));
    if (c.dest_exists) {
      EXPECT_EQ(read_file(dest), kOld);
    } else {
      EXPECT_FALSE(fs::exists(dest)) << dest;
    }
  }
}

// A folder where the local file should be: the question is asked, and Y fails when the
// folder is opened to take its length.
TEST(CopyFailure, FolderAsTheExistingLocalFile) {
  Term t;
  Drives d(t);
  write_file(d.f / "X.TXT", "data");
  write_file(d.c / "DL" / "SUB" / "KEEP.TXT", "kept");
  t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, d.options());
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{46, 13}; })) << t.dump();
  t.send("C:\\DL\\SUB\r");
  ASSERT_TRUE(t.wait_for_text(" Overwrite the existing file < C:\\DL\\SUB >? ")) << t.dump();
  t.send("Y");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(ended_with_message(t, " ERROR Opening * File ", " Error in opening source file for status info..."));
  EXPECT_TRUE(fs::is_directory(d.c / "DL" / "SUB"));
  EXPECT_EQ(read_file(d.c / "DL" / "SUB" / "KEEP.TXT"), "kept");
}

// A read-only destination cannot be created over, by a download answered Y or by an
// upload (which never asks); it keeps its content and stays read-only.
TEST(CopyFailure, ReadOnlyDestinationIsNotOpened) {
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    Term t;
    Drives d(t);
    const fs::path dest = (upload ? d.f : d.c) / "RO.TXT";
    write_file((upload ? d.c : d.f) / "SRC.TXT", "new data");
    write_file(dest, kOld);
    fs::permissions(dest, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    e2e::ExitStatus st = upload ? run(t, d.options(), "u", "F:\\RO.TXT", "C:\\SRC.TXT", false)
                                : run(t, d.options(), "d", "F:\\SRC.TXT", "C:\\RO.TXT", true);
    EXPECT_EQ(st.code, 2) << st << t.dump();
    EXPECT_TRUE(ended_with_message(t, " ERROR File Opening ", " Destination file not successfully opened."));
    EXPECT_EQ(read_file(dest), kOld);
    EXPECT_TRUE(e2e::is_read_only(dest));
  }
}

// A device that refuses every write, named as a host path on the command line of an
// upload: the space check measures the file system it is on, the copy fails at once.
TEST(CopyFailure, WriteRefusedByTheDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  Term t;
  Drives d(t);
  write_file(d.c / "SRC.BIN", e2e::binary_content(50000));
  e2e::ExitStatus st = run(t, d.options(), "u", "/dev/full", "C:\\SRC.BIN", false);
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(ended_with_message(t, " ERROR Writing File ", " Error trying to write to destination file."));
}

// A disk that fills during the copy. The local file being replaced is counted as room
// given back, but a sparse one gives back nothing: the check passes on a 64 KiB disk and
// the third block no longer fits. The new file and the old one would not fit side by
// side, so the old file is written over in place, from a whole staging copy in TMPDIR:
// it keeps its length and holds the blocks that fitted, then its own old bytes, and the
// whole copy stays in TMPDIR under a name standard error gives.
TEST(CopyFailure, DiskFillsDuringTheCopy) {
  std::string why;
  if (!SmallDisk::permitted(&why)) GTEST_SKIP() << why;
  Term t;
  Drives d(t);
  SmallDisk disk(d.c, t.dir() / "after");
  const std::string source = e2e::binary_content(100000, 9);
  write_file(d.f / "SRC.BIN", source);
  e2e::Options opt = d.options({.stderr_file = t.dir() / "stderr"});
  opt.wrapper = disk.wrapper("truncate -s 10M \"$m/DST.BIN\"");
  e2e::ExitStatus st = run(t, opt, "d", "F:\\SRC.BIN", "C:\\DST.BIN", true);
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(ended_with_message(t, " ERROR Writing File ", " Error trying to write to destination file."));
  auto left = read_file(disk.after() / "DST.BIN");
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->size(), 10u << 20) << "a file written in place keeps its length";
  size_t same = 0;
  while (same < source.size() && (*left)[same] == source[same]) ++same;
  EXPECT_GE(same, 64000u) << "two whole blocks fitted";
  EXPECT_LT(same, source.size());
  EXPECT_EQ(left->find_first_not_of('\0', same), std::string::npos) << "past the copied bytes, the old file's zeros";
  EXPECT_EQ(e2e::unexpected_entries(disk.after(), {"DST.BIN"}), "");
  // The whole copy, kept.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(t.dir() / "tmp")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with(".bravel-keep-")) << kept[0];
  EXPECT_EQ(e2e::content_problem(kept[0], source), "");
  const std::string err = read_file(t.dir() / "stderr").value_or("");
  EXPECT_NE(err.find("the whole copy is kept in " + kept[0].string()), std::string::npos) << err;
}

// Source and destination the same file on the host: by the default path, by another
// drive letter, or by a hard link under another name. The file is left whole.
TEST(CopyFailure, SameFileIsRefusedBeforeItIsCut) {
  struct Case {
    const char* what;
    const char* direction;
    const char* remote;
    const char* typed;
    bool asked;
  };
  const Case cases[] = {
      {"download of C:\\TEMP\\X.TXT to the default path", "d", "C:\\TEMP\\X.TXT", "", true},
      {"upload of the default path to C:\\TEMP\\X.TXT", "u", "C:\\TEMP\\X.TXT", "", false},
      {"download onto a hard link of the source", "d", "F:\\LINKED.TXT", "C:\\TEMP\\X.TXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    const std::string content = e2e::binary_content(45000, 4);
    write_file(d.c / "TEMP" / "X.TXT", content);
    fs::create_hard_link(d.c / "TEMP" / "X.TXT", d.f / "LINKED.TXT");
    e2e::ExitStatus st = run(t, d.options(), c.direction, c.remote, c.typed, c.asked);
    EXPECT_EQ(st.code, 2) << st << t.dump();
    EXPECT_TRUE(ended_with_message(t, " ERROR Same File ", " Source and destination are the same file. "));
    EXPECT_EQ(read_file(d.c / "TEMP" / "X.TXT"), content);
  }
}

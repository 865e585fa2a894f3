// The free-space check against a real small disk: a 64 KiB tmpfs mounted as the
// destination drive for one run, in a private mount namespace.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/e2e/drives.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/steps.h"

using e2e::Drives;
using e2e::Pos;
using e2e::Rect;
using e2e::SmallDisk;
using e2e::Term;
using e2e::frame_at;
using e2e::read_file;
using e2e::screen_clear_except;
using e2e::text_at;
using e2e::write_file;

namespace {

const Rect kSpaceFrame{4, 9, 71, 12};

struct Transfer {
  const char* what;
  bool upload;                    // else a download
  std::uintmax_t source_size;     // the source is sparse from 2 GiB on
  std::uintmax_t existing_size;   // of a destination file already there (0: none)
};

// Runs the transfer F:\SRC.BIN -> C:\DST.BIN (download) or C:\SRC.BIN -> F:\DST.BIN
// (upload) with the destination drive on a 64 KiB disk; a download onto an existing file
// is answered Y. The destination drive's content after the run lands in d.c or d.f below
// "after".
struct SmallDiskRun {
  Term t;
  Drives d{t};
  SmallDisk disk;
  e2e::fs::path after;
  e2e::ExitStatus st;

  explicit SmallDiskRun(const Transfer& c)
      : disk(c.upload ? d.f : d.c, t.dir() / "after"), after(t.dir() / "after") {
    const e2e::fs::path src_dir = c.upload ? d.c : d.f;
    const e2e::fs::path stage = t.dir() / "stage";
    e2e::fs::create_directories(stage);
    if (c.source_size >= (std::uintmax_t{1} << 31)) {
      e2e::write_sparse_file(src_dir / "SRC.BIN", c.source_size);
    } else {
      write_file(src_dir / "SRC.BIN", e2e::binary_content(c.source_size, 11));
    }
    if (c.existing_size > 0) write_file(stage / "DST.BIN", std::string(c.existing_size, 'o'));
    e2e::Options opt = d.options();
    opt.wrapper = disk.wrapper("cp -a '" + stage.string() + "/.' \"$m/\"");
    t.start({BRAVEL_EXE, c.upload ? "u" : "d", c.upload ? "F:\\DST.BIN" : "F:\\SRC.BIN"}, opt);
    if (!e2e::type_local_path(t, c.upload ? "C:\\SRC.BIN" : "C:\\DST.BIN", c.upload)) return;
    if (!c.upload && c.existing_size > 0 && !e2e::answer_question(t, "y")) return;
    st = t.wait_exit();
  }
};

}  // namespace

// Needed = source length minus what a replaced local file gives back; an upload gets no
// such credit. Each shortage ends with status 1, the window with both figures left alone
// on the screen, and the destination not touched.
TEST(SpaceCheck, ShortageShowsBothFiguresAndCopiesNothing) {
  std::string why;
  if (!SmallDisk::permitted(&why)) GTEST_SKIP() << why;
  struct Case {
    Transfer run;
    long long needed;
  };
  const Case cases[] = {
      {{"download to an empty disk", false, 100000, 0}, 100000},
      {{"download over a shorter local file", false, 100000, 20000}, 80000},
      {{"download of 3 GiB", false, std::uintmax_t{3} << 30, 0}, 3221225472LL},
      {{"upload to an empty disk", true, 100000, 0}, 100000},
      {{"upload over a remote file: no credit", true, 100000, 20000}, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.what);
    SmallDiskRun r(c.run);
    const Term& t = r.t;
    EXPECT_EQ(r.st.code, 1) << r.st << t.dump();
    long long available = r.disk.free_before_run();
    ASSERT_GT(available, 0) << "the free space of the disk was not recorded";

    EXPECT_TRUE(frame_at(t, kSpaceFrame, 0x74, " ERROR Available Disk Space "));
    EXPECT_TRUE(text_at(t, 5, 10, " Insufficient destination disk space available for file transfer", 0x70));
    EXPECT_TRUE(e2e::blank_in(t, {69, 10, 70, 10}, 0x74));
    std::string figures =
        "    Needed space = " + std::to_string(c.needed) + "   Available disk space = " + std::to_string(available);
    EXPECT_TRUE(text_at(t, 5, 11, figures, 0x70));
    EXPECT_TRUE(e2e::blank_in(t, {5 + static_cast<int>(figures.size()), 11, 70, 11}, 0x74));
    EXPECT_TRUE(screen_clear_except(t, {kSpaceFrame}));
    EXPECT_EQ(t.cursor(), (Pos{1, 23}));

    auto left = read_file(r.after / "DST.BIN");
    if (c.run.existing_size > 0) {
      EXPECT_EQ(left, std::string(c.run.existing_size, 'o'));
    } else {
      EXPECT_FALSE(left.has_value()) << "the destination was created";
    }
  }
}

// A need equal to the free space passes, and so does one that fits only thanks to the
// file it replaces: both copies complete on the small disk.
TEST(SpaceCheck, NeedUpToTheFreeSpacePasses) {
  std::string why;
  if (!SmallDisk::permitted(&why)) GTEST_SKIP() << why;
  const Transfer cases[] = {
      {"exactly the free space of an empty disk", false, 65536, 0},
      {"a need of 20000 beside a 40000-byte file to replace", false, 60000, 40000},
  };
  for (const Transfer& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDiskRun r(c);
    EXPECT_EQ(r.st.code, 0) << r.st << r.t.dump();
    if (c.existing_size == 0) {
      EXPECT_EQ(r.disk.free_before_run(), 65536) << "the disk does not hold what the case is made for";
    }
    EXPECT_FALSE(r.t.contains("ERROR")) << r.t.dump();
    EXPECT_EQ(read_file(r.after / "DST.BIN"), e2e::binary_content(c.source_size, 11));
  }
}

// A destination drive with nothing behind it cannot be measured: the text goes to
// standard output at the cursor, and the program ends at once with status 2, without
// the closing sequence, so the filename window stays.
TEST(SpaceCheck, DriveWithoutRootEndsAtTheQuery) {
  struct Case {
    const char* what;
    bool upload;
    const char* remote;
    const char* typed;
  };
  const Case cases[] = {
      {"download to D:, not mapped", false, "F:\\SRC.BIN", "d:\\x.bin"},
      {"upload to G:, not mapped", true, "G:\\X.BIN", "C:\\SRC.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    write_file((c.upload ? d.c : d.f) / "SRC.BIN", "data");
    t.start({BRAVEL_EXE, c.upload ? "u" : "d", c.remote}, d.options());
    const int echo_at = c.upload ? 41 : 46;
    ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{echo_at, 13}; })) << t.dump();
    t.send(std::string(c.typed) + "\r");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 2) << st << t.dump();
    // The text lands where the typed line left the cursor, on the filename window's
    // last rows; standard output keeps the colours of the cells it covers.
    std::optional<Pos> at = t.find("Error in getdfree");
    ASSERT_TRUE(at.has_value()) << t.dump();
    EXPECT_TRUE(at->y == 13 || at->y == 14) << *at;
    EXPECT_TRUE(text_at(t, at->x, at->y, "Error in getdfree", 0x79));
    EXPECT_TRUE(text_at(t, 32, 9, " Enter Filename ", 0x79));
    EXPECT_TRUE(text_at(t, echo_at, 13, c.typed, 0x79));
    EXPECT_EQ(t.ch(79, 14), U'╝') << t.dump();
    EXPECT_TRUE(screen_clear_except(t, {{1, 9, 79, 14}}));
  }
}

// A file system mounted on a folder inside a drive is a disk of its own: a copy into
// that folder is measured there, not on the drive's root, and refused before a byte is
// written, in either direction.
TEST(SpaceCheck, AMountInsideADriveIsMeasuredItself) {
  std::string why;
  if (!SmallDisk::permitted(&why)) GTEST_SKIP() << why;
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload to F:\\SMALL" : "download to C:\\SMALL");
    Term t;
    Drives d(t);
    const e2e::fs::path local = upload ? d.c : d.f;
    SmallDisk disk((upload ? d.f : d.c) / "SMALL", t.dir() / "after");
    write_file(local / "SRC.BIN", e2e::binary_content(100000, 3));
    e2e::Options opt = d.options();
    opt.wrapper = disk.wrapper();
    t.start({BRAVEL_EXE, upload ? "u" : "d", upload ? "F:\\small\\DST.BIN" : "F:\\SRC.BIN"}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, upload ? "C:\\SRC.BIN" : "c:\\small\\DST.BIN", upload)) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 1) << st << t.dump();
    long long available = disk.free_before_run();
    ASSERT_GT(available, 0) << "the free space of the disk was not recorded";
    EXPECT_TRUE(frame_at(t, kSpaceFrame, 0x74, " ERROR Available Disk Space "));
    EXPECT_TRUE(text_at(t, 5, 11, "    Needed space = 100000   Available disk space = " + std::to_string(available), 0x70))
        << t.dump();
    EXPECT_FALSE(read_file(t.dir() / "after" / "DST.BIN").has_value()) << "the destination was created";
  }
}

// Faults under the program: a disk that fills during the copy, reads and writes that
// fail, files that cannot be opened or created, and memory that runs out, in the
// transfer buffer and in the window library. Each run must end with its message window
// (or carry on, where the program can do without), the right status, the source as it
// was, and an existing destination as it was wherever the program failed before
// creating it.
//
// A copy cut short never takes the destination's place: a new file is not there at all,
// an existing one holds exactly what it held, and no temporary file stays in its folder.
//
// Most faults come from the fault library (tests/faults/) in front of the program; the
// full disk is also a real one here: the file size limit, and /dev/full typed at the
// prompt. (A RAM disk filling up and an upload to /dev/full are copy_failure_test's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/headless.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::KeptFiles;
using e2e::Term;
using e2e::Drives;

namespace {

using Faults = std::map<std::string, std::string>;

constexpr size_t kSourceSize = 100000;  // blocks of 32000 and 64000 and a short one

const char kWriting[] = " ERROR Writing File ";
const char kWritingMsg[] = " Error trying to write to destination file.";
const char kReading[] = " ERROR Reading File ";
const char kReadingMsg[] = " Error trying to read from source file.";

std::string shown_count(size_t n) { return "Bytes transferred = " + std::to_string(n); }

// ---- reads and writes failing in the middle of the copy -------------------------------

struct CopyFault {
  const char* label;
  std::map<std::string, std::string> faults;
  const char* title;
  const char* message;
  size_t counted;  // the last count on the screen (whole blocks written), 0: none shown
};

void PrintTo(const CopyFault& c, std::ostream* os) { *os << c.label; }

class CopyFaults : public testing::TestWithParam<CopyFault> {};

TEST_P(CopyFaults, MessageWindowStatus2AndNothingLost) {
  ASSERT_FAULT_LIBRARY();
  const CopyFault& c = GetParam();
  for (bool existing : {false, true}) {
  SCOPED_TRACE(existing ? "onto an existing file" : "to a new file");
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(kSourceSize);
  e2e::write_file(d.f / "SRC.BIN", src);
  if (existing) e2e::write_file(d.c / "DST.BIN", e2e::binary_content(5000, 99));
  KeptFiles kept;
  kept.keep(d.f / "SRC.BIN");
  kept.keep(d.c / "DST.BIN");

  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, e2e::with_faults(d.options(), c.faults));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
  if (existing) {
    ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  }
  ASSERT_TRUE(t.wait_for_text(c.message)) << t.dump();
  // The message window opens over the transfer window, which still shows the last count.
  if (c.counted > 0) {
    EXPECT_TRUE(t.contains(shown_count(c.counted))) << t.dump();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_EQ(e2e::message_window_problem(t, c.title, c.message), "") << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();

  EXPECT_EQ(kept.changes(), "");
  EXPECT_EQ(e2e::unexpected_entries(d.c, existing ? std::vector<std::string>{"DST.BIN"} : std::vector<std::string>{}),
            "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFaults,
    testing::Values(
        CopyFault{"FirstWriteFails", {{faults::kWrite, "1"}}, kWriting, kWritingMsg, 0},
        CopyFault{"DiskFullAtSecondBlock", {{faults::kWrite, "2:28"}}, kWriting, kWritingMsg, 32000},
        CopyFault{"WriteErrorAtSecondBlock", {{faults::kWrite, "2:5"}}, kWriting, kWritingMsg, 32000},
        // A disk filling up in the middle of a block: half of it is written, the next write
        // fails. Blocks grow: 32000, 64000, then the last 4000 bytes.
        CopyFault{"DiskFillsWithinThirdBlock", {{faults::kWrite, "3"}, {faults::kWriteHalf, "1"}}, kWriting,
                  kWritingMsg, 96000},
        CopyFault{"FirstReadFails", {{faults::kRead, "1"}}, kReading, kReadingMsg, 0},
        CopyFault{"ReadFailsAtThirdBlock", {{faults::kRead, "3"}}, kReading, kReadingMsg, 96000},
        // Every byte is there, but the read that should have said "end" failed: that is
        // not a finished copy either.
        CopyFault{"ReadFailsWhereTheEndWouldBe", {{faults::kRead, "4"}}, kReading, kReadingMsg, kSourceSize}),
    [](const testing::TestParamInfo<CopyFault>& i) { return std::string(i.param.label); });

// ---- opening, creating and the transfer buffer failing before any byte is copied -------

struct EarlyFault {
  const char* label;
  std::map<std::string, std::string> faults;
  bool existing_destination;  // a download onto an existing file (answered Y)
  const char* title;
  const char* message;
};

void PrintTo(const EarlyFault& c, std::ostream* os) { *os << c.label; }

class EarlyFaults : public testing::TestWithParam<EarlyFault> {};

TEST_P(EarlyFaults, MessageWindowStatus2AndBothFilesAsTheyWere) {
  ASSERT_FAULT_LIBRARY();
  const EarlyFault& c = GetParam();
  Term t;
  Drives d(t);
  e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(kSourceSize));
  if (c.existing_destination) e2e::write_file(d.c / "DST.BIN", e2e::binary_content(5000, 99));
  KeptFiles kept;
  kept.keep(d.f / "SRC.BIN");
  kept.keep(d.c / "DST.BIN");

  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, e2e::with_faults(d.options(), c.faults));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
  if (c.existing_destination) {
    ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_EQ(e2e::message_window_problem(t, c.title, c.message), "") << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  EXPECT_EQ(kept.changes(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EarlyFaults,
    testing::Values(
        EarlyFault{"SourceCannotBeMeasured", {{faults::kOpen, "fopen:*/f/SRC.BIN"}}, true, " ERROR Opening File ",
                   " Error opening source file."},
        EarlyFault{"ExistingDestinationCannotBeMeasured", {{faults::kOpen, "fopen:*/c/DST.BIN"}}, true,
                   " ERROR Opening * File ", " Error in opening source file for status info..."},
        EarlyFault{"SourceOpenFails", {{faults::kOpen, "open:*/f/SRC.BIN"}}, true, " ERROR File not Found ",
                   " Source file not found. "},
        EarlyFault{"CreateFailsForANewFile", {{faults::kOpen, "creat:*/c/*"}}, false, " ERROR File Opening ",
                   " Destination file not successfully opened."},
        EarlyFault{"CreateFailsOverAnExistingFile", {{faults::kOpen, "creat:*/c/*:30"}}, true,
                   " ERROR File Opening ", " Destination file not successfully opened."},
        EarlyFault{"NoMemoryForTheTransferBuffer", {{faults::kAllocSize, "1024000"}, {faults::kAlloc, "1"}}, true,
                   " ERROR Memory ", " Not enough memory for transfer buffer."},
        EarlyFault{"NoMemoryForTheTransferBufferNewFile", {{faults::kAllocSize, "1024000"}, {faults::kAlloc, "1"}},
                   false, " ERROR Memory ", " Not enough memory for transfer buffer."}),
    [](const testing::TestParamInfo<EarlyFault>& i) { return std::string(i.param.label); });

// ---- real limits -----------------------------------------------------------------------

// The file size limit (RLIMIT_FSIZE of 64 KiB): the write that crosses it is cut short
// and the next one fails, as on a full disk. Neither a new file nor the old file being
// replaced shows any of it. Whether whoever started the program ignored SIGXFSZ or left
// it at its default (which kills), the program ends through its message window with
// the terminal given back.
TEST(RealLimits, FileSizeLimitCutsTheCopy) {
  for (bool existing : {false, true})
  for (bool ignored_by_starter : {false, true}) {
    SCOPED_TRACE(existing ? "onto an existing file" : "to a new file");
    SCOPED_TRACE(ignored_by_starter ? "SIGXFSZ ignored when started" : "SIGXFSZ at its default when started");
    Term t;
    Drives d(t);
    const std::string src = e2e::binary_content(200000);
    e2e::write_file(d.f / "SRC.BIN", src);
    if (existing) e2e::write_file(d.c / "DST.BIN", e2e::binary_content(5000, 99));
    KeptFiles kept;
    kept.keep(d.f / "SRC.BIN");
    kept.keep(d.c / "DST.BIN");

    e2e::Options opt = d.options();
    // A shell cannot reset a signal it was started with ignored; env can.
    if (ignored_by_starter) {
      opt.wrapper = {"sh", "-c", "trap '' XFSZ && exec prlimit --fsize=65536 \"$0\" \"$@\""};
    } else {
      opt.wrapper = {"env", "--default-signal=XFSZ", "prlimit", "--fsize=65536"};
    }
    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
    if (existing) {
      ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
    EXPECT_EQ(e2e::message_window_problem(t, kWriting, kWritingMsg), "") << t.dump();
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    EXPECT_EQ(kept.changes(), "");
    EXPECT_EQ(
        e2e::unexpected_entries(d.c, existing ? std::vector<std::string>{"DST.BIN"} : std::vector<std::string>{}),
        "");
  }
}

// /dev/full typed as the local path of a download: it exists, so the question comes; a
// device's length is taken as 0, and the first write meets the full disk it stands for.
TEST(RealLimits, DownloadToDevFullTypedAtThePrompt) {
  Term t;
  Drives d(t);
  e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(kSourceSize));
  KeptFiles kept;
  kept.keep(d.f / "SRC.BIN");
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, "/dev/full")) << t.dump();
  ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_EQ(e2e::message_window_problem(t, " ERROR Writing File ", " Error trying to write to destination file."),
            "")
      << t.dump();
  EXPECT_EQ(kept.changes(), "");
}

// ---- the window library without memory ------------------------------------------------

// A download onto a new file, with the window library's allocations (and only those of
// the given size) failing as `faults` says; the copy must still be made.
struct WindowRun {
  Term t;
  Drives d{t};
  std::string src = e2e::binary_content(kSourceSize);
  e2e::ExitStatus status;

  explicit WindowRun(const std::map<std::string, std::string>& faults) {
    e2e::write_file(d.f / "SRC.BIN", src);
    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, e2e::with_faults(d.options(), faults));
  }
  void finish() {
    status = t.wait_exit();
    EXPECT_EQ(status.shell_status(), 0) << status << t.dump();
    EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", src), "");
    EXPECT_EQ(e2e::content_problem(d.f / "SRC.BIN", src), "");
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  }
};

// The filename window's record is the program's first allocation. Without the window the
// prompt goes onto the full screen from its top-left corner.
TEST(WindowsWithoutMemory, FilenameWindowNotOpenedPromptOnTheFullScreen) {
  ASSERT_FAULT_LIBRARY();
  WindowRun r(Faults{{faults::kAlloc, "1"}});
  ASSERT_TRUE(r.t.wait_for_text(e2e::kDownloadPrompt)) << r.t.dump();
  EXPECT_EQ(r.t.text(1).rfind(" Please enter the destination drive:\\path\\filename.ext for downloading.", 0), 0u)
      << r.t.dump();
  EXPECT_FALSE(r.t.contains("Enter Filename")) << r.t.dump();
  EXPECT_NE(r.t.ch(1, 9), U'╔');
  r.t.send("C:\\DST.BIN\r");
  r.finish();
}

// The filename window's frame image, the third allocation (after its record and its
// saved image): the window opens without frame and without blanking its interior.
TEST(WindowsWithoutMemory, FilenameWindowWithoutItsFrame) {
  ASSERT_FAULT_LIBRARY();
  WindowRun r(Faults{{faults::kAlloc, "3"}});
  ASSERT_TRUE(r.t.wait_for_text(e2e::kDownloadPrompt)) << r.t.dump();
  EXPECT_EQ(r.t.find(" Enter Filename "), (e2e::Pos{32, 9})) << r.t.dump();
  EXPECT_EQ(r.t.ch(1, 9), U' ') << "no frame corner" << r.t.dump();
  EXPECT_EQ(r.t.ch(1, 10), U' ') << "no frame side" << r.t.dump();
  EXPECT_EQ(r.t.find(" Please enter the destination"), (e2e::Pos{2, 10})) << r.t.dump();
  // The interior was not blanked in the window's colours: the cleared screen shows.
  EXPECT_EQ(r.t.attr(78, 10), 0x03) << r.t.dump_colours();
  r.t.send("C:\\DST.BIN\r");
  r.finish();
}

// The closing sequence cannot raise the filename window: the image for the raise is the
// third block of its 79 x 6 cells (948 bytes) after the saved image and the frame. The
// window cannot be deleted and stays; the others go.
TEST(WindowsWithoutMemory, ClosingSequenceCannotRaiseTheFilenameWindow) {
  ASSERT_FAULT_LIBRARY();
  WindowRun r(Faults{{faults::kAllocSize, "948"}, {faults::kAlloc, "3+"}});
  ASSERT_TRUE(e2e::type_local_path(r.t, "C:\\DST.BIN")) << r.t.dump();
  r.finish();
  EXPECT_EQ(r.t.find(" Enter Filename "), (e2e::Pos{32, 9})) << r.t.dump();
  EXPECT_EQ(r.t.ch(1, 9), U'╔') << r.t.dump();
  EXPECT_FALSE(r.t.contains("Transferring file")) << "the transfer window still goes" << r.t.dump();
  EXPECT_TRUE(r.t.contains(" Program Information ")) << r.t.dump();
}

// The message window of a failure cannot open (no record): the message goes into the
// text window of the moment, the prompt's, and the run still ends with status 2.
TEST(WindowsWithoutMemory, MessageWindowNotOpenedStatusStill2) {
  ASSERT_FAULT_LIBRARY();
  Term t;
  Drives d(t);
  e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(kSourceSize));
  KeptFiles kept;
  kept.keep(d.f / "SRC.BIN");
  kept.keep(d.c / "DST.BIN");
  // The filename window's record, saved image and frame, the transfer buffer, and then
  // the message window's record.
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"},
          e2e::with_faults(d.options(), {{faults::kOpen, "open:*/f/SRC.BIN"}, {faults::kAlloc, "5"}}));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\DST.BIN")) << t.dump();
  auto seen = t.wait_for_text(" Source file not found. ");
  EXPECT_TRUE(seen) << t.dump();
  EXPECT_FALSE(t.contains("ERROR File not Found")) << "no window, so no title" << t.dump();
  auto at = t.find(" Source file not found. ");
  if (at) {
    EXPECT_TRUE(at->y >= 10 && at->y <= 13) << "inside the prompt's window: " << *at << t.dump();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_EQ(kept.changes(), "");
}

// Every allocation of the program in turn, alone and with all that follow it: the run
// never crashes and ends as the missing block allows. Only the transfer buffer is
// fatal; without any other block the run ends as it would have. Headless, so the runs
// go side by side; the window library runs all the same with nobody looking.
struct Sweep {
  const char* label;
  const char* direction;
  const char* remote;
  const char* answers;   // standard input
  const char* source;    // relative to the run's folder
  const char* target;    // the destination, relative to the run's folder
  bool target_exists;    // made before the run (with other bytes)
  int status;            // of the run without faults
};

void PrintTo(const Sweep& c, std::ostream* os) { *os << c.label; }

class EveryAllocation : public testing::TestWithParam<Sweep> {};

TEST_P(EveryAllocation, FailingInTurnNeverCrashesAndEndsAsItMust) {
  ASSERT_FAULT_LIBRARY();
  const Sweep& c = GetParam();
  e2e::TempDir dir;
  const std::string src = e2e::binary_content(kSourceSize);
  const std::string old = e2e::binary_content(5000, 99);
  e2e::write_file(dir / "answers", c.answers);

  struct Run {
    std::string fault;
    fs::path root;
    e2e::Headless h;
  };
  auto start = [&](const std::string& name, std::map<std::string, std::string> faults) {
    Run r{faults.count(faults::kAlloc) ? faults[faults::kAlloc] : "none", dir / name, {}};
    Drives d(r.root);
    e2e::write_file(r.root / c.source, src);
    if (c.target_exists) e2e::write_file(r.root / c.target, old);
    e2e::HeadlessOptions o;
    o.env = d.env();
    o.env["HOME"] = r.root.string();
    o.env["LD_PRELOAD"] = e2e::fault_library();
    for (const auto& [k, v] : faults) o.env[k] = v;
    o.stdin_file = dir / "answers";
    o.sanitizer_dir = r.root / "sanitizer";
    r.h.start({BRAVEL_EXE, c.direction, c.remote}, o);
    return r;
  };

  // A run without faults lists the program's allocations.
  Run census = start("census", {{faults::kLog, (dir / "census.log").string()}});
  e2e::ExitStatus st = census.h.wait();
  ASSERT_EQ(st.shell_status(), c.status) << st;
  std::vector<long> sizes;
  {
    std::istringstream log(e2e::read_file(dir / "census.log").value_or(""));
    std::string word;
    long n;
    while (log >> word >> n) {
      if (word == "alloc") sizes.push_back(n);
    }
  }
  ASSERT_GE(sizes.size(), 3u) << "at least the filename window with its saved image and frame";
  auto buffer = std::find(sizes.begin(), sizes.end(), 1024000L);
  const size_t buffer_at = buffer == sizes.end() ? 0 : static_cast<size_t>(buffer - sizes.begin()) + 1;

  std::vector<Run> runs;
  for (size_t n = 1; n <= sizes.size(); ++n) {
    runs.push_back(start("alone" + std::to_string(n), {{faults::kAlloc, std::to_string(n)}}));
    runs.push_back(start("onward" + std::to_string(n), {{faults::kAlloc, std::to_string(n) + "+"}}));
  }
  for (Run& r : runs) {
    SCOPED_TRACE("allocation " + r.fault + " fails (sizes in order: " + testing::PrintToString(sizes) + ")");
    e2e::ExitStatus s = r.h.wait(std::chrono::milliseconds(60000));
    bool onward = r.fault.back() == '+';
    size_t n = std::stoul(r.fault);
    bool buffer_fails = buffer_at > 0 && (onward ? n <= buffer_at : n == buffer_at);
    bool copied = c.status == 0 && !buffer_fails;
    EXPECT_TRUE(s.exited) << s;
    EXPECT_EQ(s.shell_status(), buffer_fails ? 2 : c.status) << s;
    EXPECT_EQ(r.h.sanitizer_reports(), "");
    EXPECT_EQ(e2e::content_problem(r.root / c.source, src), "");
    if (copied) {
      EXPECT_EQ(e2e::content_problem(r.root / c.target, src), "");
    } else if (c.target_exists) {
      EXPECT_EQ(e2e::content_problem(r.root / c.target, old), "");
    } else {
      EXPECT_FALSE(fs::exists(r.root / c.target));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WindowsWithoutMemory, EveryAllocation,
    testing::Values(Sweep{"DownloadOntoAnExistingFile", "d", "F:\\SRC.BIN", "C:\\DST.BIN\ny", "f/SRC.BIN",
                          "c/DST.BIN", true, 0},
                    Sweep{"Upload", "u", "F:\\DST.BIN", "C:\\SRC.BIN\n", "c/SRC.BIN", "f/DST.BIN", false, 0},
                    // The message window, its closing sequence, and no buffer at all.
                    Sweep{"MissingSource", "d", "F:\\NONE.BIN", "C:\\DST.BIN\ny", "f/SRC.BIN", "c/DST.BIN", true,
                          2},
                    Sweep{"RefusedOverwrite", "d", "F:\\SRC.BIN", "C:\\DST.BIN\nn", "f/SRC.BIN", "c/DST.BIN", true,
                          1}),
    [](const testing::TestParamInfo<Sweep>& i) { return std::string(i.param.label); });

}  // namespace

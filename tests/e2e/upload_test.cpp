// Uploads: a local file on C: copied to the remote path given on the command line.
#include <gtest/gtest.h>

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
using e2e::count_at;
using e2e::kFilenameFrame;
using e2e::kInfoFrame;
using e2e::blank_in;
using e2e::frame_at;
using e2e::read_file;
using e2e::screen_clear_except;
using e2e::text_at;
using e2e::write_file;

// The upload prompt, no question even when the remote file exists, and the transfer
// window naming the local source in capitals and the remote destination exactly as typed.
TEST(Upload, CopiesTheLocalFileToTheRemotePathAsTyped) {
  // Each pass builds its own Term and Drives, so the file left by the first pass cannot be the one
  // that the second expects to see replaced.
  for (bool remote_exists : {false, true}) {
    SCOPED_TRACE(remote_exists ? "remote file replaced" : "remote file created");
    Term t;
    Drives d(t);
    // 70000 is two steps of 32000 plus 6000, so the final count of 70000 is not a multiple of the
    // step.
    const std::string source = e2e::binary_content(70000, 3);
    write_file(d.c / "up" / "local.dat", source);
    e2e::fs::create_directories(d.f / "incoming");
    // The old file is 20000 bytes longer than the source, so the comparison at the end also fails
    // if the copy leaves a tail of it behind.
    if (remote_exists) write_file(d.f / "incoming" / "Remote.Dat", std::string(90000, 'r'));
    t.start({BRAVEL_EXE, "U", "F:\\incoming\\Remote.Dat"}, d.options());

    // The label starts in column 2 and is 39 characters long, which puts the empty input field,
    // and the cursor, at column 41.
    ASSERT_TRUE(t.wait_for([&] { return t.contains("filename.ext: ") && t.cursor() == Pos{41, 13}; })) << t.dump();
    ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
    EXPECT_TRUE(frame_at(t, kFilenameFrame, 0x79, " Enter Filename "));
    EXPECT_TRUE(text_at(t, 2, 10, " Please enter the source drive:\\path\\filename.ext for uploading.", 0x7F));
    EXPECT_TRUE(blank_in(t, {66, 10, 78, 10}, 0x79));
    EXPECT_TRUE(text_at(t, 2, 11, " Just hit <ENTER> to default to: ", 0x7F));
    // The default is the last part of the remote path, upper-cased, under C:\TEMP; the folder
    // "incoming" plays no part in it.
    EXPECT_TRUE(text_at(t, 35, 11, "< C:\\TEMP\\REMOTE.DAT >", 0x70));
    EXPECT_TRUE(text_at(t, 2, 13, " Your source drive:\\path\\filename.ext: ", 0x7F));
    EXPECT_TRUE(blank_in(t, {41, 13, 78, 13}, 0x79));
    EXPECT_TRUE(screen_clear_except(t, {kFilenameFrame}));

    // The path goes out without Enter so that its echo can be checked while the prompt is still
    // open; 15 characters from column 41 leave the cursor at 56.
    t.send("c:\\up\\local.dat");
    ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{56, 13}; })) << t.dump();
    ASSERT_TRUE(e2e::wait_until_waiting(t)) << t.dump();
    EXPECT_TRUE(text_at(t, 41, 13, "c:\\up\\local.dat", 0x79));
    t.send("\r");

    // S = 15 + 22 = 37: the width figure is 51, the interior columns 15..65.
    ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
    ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
    const Rect transfer{14, 15, 66, 19};
    EXPECT_TRUE(frame_at(t, transfer, 0x79, " Transferring file "));
    EXPECT_TRUE(text_at(t, 20, 16, " Transferring a copy of requested file:", 0x7F));
    // The row is built left to right: 20 cells from column 15 end before 35, " to " fills 35 to
    // 38, and the destination starts at 39.
    EXPECT_TRUE(text_at(t, 15, 17, " < C:\\UP\\LOCAL.DAT >", 0x70));
    EXPECT_TRUE(text_at(t, 35, 17, " to ", 0x7F));
    EXPECT_TRUE(text_at(t, 39, 17, "< F:\\incoming\\Remote.Dat >", 0x70));
    EXPECT_TRUE(text_at(t, 25, 18, "Bytes transferred = ", 0x7F));
    EXPECT_TRUE(text_at(t, 45, 18, "70000", 0x70));
    EXPECT_TRUE(blank_in(t, {50, 18, 65, 18}, 0x79));
    EXPECT_FALSE(t.contains("Overwrite")) << t.dump();
    EXPECT_TRUE(screen_clear_except(t, {kFilenameFrame, transfer, kInfoFrame}));

    // The window checks have to come before this wait, because at exit only the information frame
    // is left on the screen.
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump();
    EXPECT_TRUE(frame_at(t, kInfoFrame, 0x71, " Program Information "));
    EXPECT_TRUE(screen_clear_except(t, {kInfoFrame}));
    EXPECT_EQ(t.cursor(), (Pos{1, 23}));
    EXPECT_EQ(read_file(d.f / "incoming" / "Remote.Dat"), source);
    // Counting the directory's entries shows that the copy leaves nothing beside the destination,
    // such as a working file or a second spelling of the name.
    EXPECT_EQ(std::distance(e2e::fs::directory_iterator(d.f / "incoming"), e2e::fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(d.c / "up" / "local.dat"), source);
  }
}

// An empty line uploads C:\TEMP\<remote name>, found in whatever letter case it has.
TEST(Upload, EmptyLineUploadsTheDefaultPath) {
  Term t;
  Drives d(t);
  const std::string source = e2e::binary_content(1234, 5);
  // The name is lower case on the host while the prompt's default is in capitals, so the upload
  // succeeds only if the lookup ignores case.
  write_file(d.c / "TEMP" / "report.txt", source);
  e2e::fs::create_directories(d.f / "out");
  t.start({BRAVEL_EXE, "u", "F:\\out\\report.txt"}, d.options());
  ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{41, 13}; })) << t.dump();
  t.send("\r");
  ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
  ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
  EXPECT_TRUE(t.contains(" < C:\\TEMP\\REPORT.TXT > to < F:\\out\\report.txt >")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 0) << st << t.dump();
  EXPECT_EQ(read_file(d.f / "out" / "report.txt"), source);
}

// Lengths around the block steps (32000 bytes, and the largest block of 1,024,000), and a
// long file of many blocks, whose count is seen rising when frames go out between blocks:
// every count shown is a whole number of 32000-byte blocks or the total, rising, and the
// last is the total.
TEST(Upload, CopiesAnyLengthExactlyWithItsRunningCount) {
  // Zero and one byte, then one below, at and above both 32000 and 1024000 (32 steps); 48000001 is
  // 1500 steps and one byte.
  for (std::size_t size : {0, 1, 31999, 32000, 32001, 1023999, 1024000, 1024001, 48000001}) {
    SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(size, static_cast<std::uint32_t>(size));
    write_file(d.c / "SRC.BIN", source);
    // This text is a few dozen bytes long, so only the sources of 0 and 1 bytes are shorter than
    // it and exercise the cut.
    write_file(d.f / "DST.BIN", "an older, longer remote file that the copy cuts to the new length");
    t.start({BRAVEL_EXE, "u", "F:\\DST.BIN"}, d.options());
    ASSERT_TRUE(t.wait_for([&] { return t.cursor() == Pos{41, 13}; })) << t.dump();
    t.send("C:\\SRC.BIN\r");
    std::vector<long long> counts;
    // The condition doubles as a sampler: each evaluation records the count on show if it differs
    // from the last one recorded. Counts that come and go between evaluations are missed, so the
    // checks below cannot expect every step.
    ASSERT_TRUE(t.wait_for([&] {
      if (t.contains("Bytes transferred = ")) {
        long long n = count_at(t, 45, 18);
        if (counts.empty() || counts.back() != n) counts.push_back(n);
      }
      // Tested after the count is sampled, so the screen that ends the wait has its count recorded
      // too.
      return t.contains(" Program Information ");
    })) << t.dump();
    ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
    // With nothing to copy, the row that would hold the count stays blank.
    if (size == 0) {
      EXPECT_TRUE(counts.empty()) << "a count for an empty file\n" << t.dump();
      EXPECT_TRUE(blank_in(t, {20, 18, 60, 18}, 0x79));
    } else {
      ASSERT_FALSE(counts.empty()) << t.dump();
      EXPECT_EQ(counts.back(), static_cast<long long>(size));
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // For a source of 32001 bytes, 32000 and 32001 pass, while 0 or 31999 would fail.
      EXPECT_TRUE(counts[i] == static_cast<long long>(size) || (counts[i] > 0 && counts[i] % 32000 == 0))
          << "count " << counts[i];
      if (i > 0) {
        // Equal neighbours were never recorded, so this fails only when a count goes down.
        EXPECT_LT(counts[i - 1], counts[i]);
      }
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump();
    EXPECT_EQ(read_file(d.f / "DST.BIN"), source);
  }
}

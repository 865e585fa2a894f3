// A server drive when things go wrong: a server's disk too small or full, with and without
// statvfs; the server gone in the middle of a copy, either way; Ctrl-C and SIGTERM in the
// middle of an upload, once and twice. Nothing on the server is lost, nothing hangs, and
// no process that carried the connection is left.
//
// The copy is caught in the middle by the relay in front of the server (server_drive.h),
// which holds the server's replies back from a chosen point on: the program then waits on
// its connection, its count shown, until the test acts.
#include <signal.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/server_drive.h"
#include "tests/e2e/ssh_server.h"
#include "tests/e2e/steps.h"

namespace {

namespace fs = std::filesystem;
using e2e::ServerDrive;
using e2e::Term;
using e2e::holds;
using e2e::names_in;
using e2e::read_file;
using e2e::write_file;



class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerDrive::present()) GTEST_SKIP() << ServerDrive::missing();
  }
};

// Starts the copy and waits until it is held in the middle: the count shown, the program
// waiting on the server.
void start_held_copy(Term& t, const ServerDrive& s, const char* direction, const e2e::Options& opt) {
  t.start({BRAVEL_EXE, direction, "F:\\BIG.BIN"}, opt);
  ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
  t.send(std::string(direction[0] == 'd' ? "C:\\GOT.BIN" : "C:\\BIG.BIN") + "\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Bytes transferred = ") && e2e::waiting_on_server(t.pid()); }))
      << t.dump() << s.log();
}

// The program is held (SIGSTOP) while the test looks at the server's RAM disk, which
// lives as long as the server, which lives as long as the program's connection.
std::vector<std::string> names_on_server(Term& t, const ServerDrive& s) {
  t.send_signal(SIGSTOP);
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(s.served(), ec)) names.push_back(e.path().filename().string());
  EXPECT_FALSE(ec) << "the server's folder cannot be read: " << ec.message();
  t.send_signal(SIGCONT);
  return names;
}

TEST_F(ServerFaults, AnUploadThatDoesNotFitTheServersDiskIsRefusedBeforeCopying) {
  if (!e2e::small_disk_permitted()) GTEST_SKIP() << "a tmpfs cannot be mounted in a private mount namespace here";
  Term t;
  ServerDrive s(t, {.tmpfs_size = "256k"});
  const std::string data = e2e::binary_content(512 * 1024, 3);
  write_file(s.c / "BIG.BIN", data);
  t.start({BRAVEL_EXE, "u", "F:\\BIG.BIN"}, s.options());
  ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
  t.send("C:\\BIG.BIN\r");
  // The server's RAM disk, not the local disk, is measured: 256 KiB, some of it taken.
  ASSERT_TRUE(t.wait_for_text(" ERROR Available Disk Space ")) << t.dump() << s.log();
  EXPECT_TRUE(names_on_server(t, s).empty()) << "a refused upload touched the server";
  const auto row = t.find("Available disk space = ");
  ASSERT_TRUE(row.has_value()) << t.dump();
  const long long available = e2e::count_at(t, row->x + 23, row->y);
  EXPECT_GT(available, 0);
  EXPECT_LE(available, 256 * 1024);
  EXPECT_TRUE(t.contains("Needed space = " + std::to_string(data.size()))) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 1) << st << t.dump();
  EXPECT_TRUE(e2e::group_gone(s.server_group()));
}

// Without statvfs the server is taken as having room; the copy fails as on a full disk,
// and the server keeps no part of it: by the time the error window shows, the hidden file
// has been removed.
TEST_F(ServerFaults, WithoutStatvfsAFullDiskFailsTheWriteAndLeavesNothing) {
  if (!e2e::small_disk_permitted()) GTEST_SKIP() << "a tmpfs cannot be mounted in a private mount namespace here";
  Term t;
  ServerDrive s(t, {.server_args = "-P statvfs", .tmpfs_size = "256k"});
  write_file(s.c / "BIG.BIN", e2e::binary_content(1024 * 1024, 4));
  e2e::Options opt = s.options();
  opt.stderr_file = t.dir() / "stderr";
  t.start({BRAVEL_EXE, "u", "F:\\BIG.BIN"}, opt);
  ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
  t.send("C:\\BIG.BIN\r");
  ASSERT_TRUE(t.wait_for_text(" ERROR Writing File ")) << t.dump() << s.log();
  EXPECT_TRUE(names_on_server(t, s).empty()) << "the server kept a part of the copy";
  EXPECT_TRUE(t.contains(" Error trying to write to destination file.")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  const std::string said = read_file(t.dir() / "stderr").value_or("");
  EXPECT_NE(said.find("F:\\BIG.BIN: cannot write the destination file"), std::string::npos) << said;
  EXPECT_TRUE(e2e::group_gone(s.server_group()));
}

struct Killed {
  const char* direction;
  const char* title;
  const char* message;
};

TEST_F(ServerFaults, AServerKilledInTheMiddleEndsTheCopyWithItsWindowAndNothingLost) {
  const Killed cases[] = {{"d", " ERROR Reading File ", " Error trying to read from source file."},
                          {"u", " ERROR Writing File ", " Error trying to write to destination file."}};
  for (const Killed& c : cases) {
    SCOPED_TRACE(c.direction);
    Term t;
    ServerDrive s(t, {.relay = "hold=2000000"});
    const bool download = c.direction[0] == 'd';
    const std::string data = e2e::binary_content(32u << 20, 5);
    write_file(download ? s.folder / "Big.Bin" : s.c / "BIG.BIN", data);
    if (!download) write_file(s.folder / "Big.Bin", "the old file on the server");
    e2e::Options opt = s.options();
    opt.stderr_file = t.dir() / "stderr";
    start_held_copy(t, s, c.direction, opt);
    s.kill_server();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_FALSE(st.timed_out) << "the program hung on the dead server\n" << t.dump();
    EXPECT_EQ(st.code, 2) << st << t.dump() << s.log();
    EXPECT_TRUE(e2e::ended_with_message(t, c.title, c.message)) << t.dump();
    if (download) {
      EXPECT_FALSE(fs::exists(s.c / "GOT.BIN")) << "a copy cut short took the destination's name";
      EXPECT_TRUE(holds(s.folder / "Big.Bin", data));
    } else {
      EXPECT_TRUE(holds(s.folder / "Big.Bin", "the old file on the server"));
    }
    const std::string said = read_file(t.dir() / "stderr").value_or("");
    EXPECT_NE(said.find("bravel: "), std::string::npos) << said;
  }
}

// Ctrl-C, SIGTERM or SIGHUP in the middle of an upload: the program removes its hidden
// file over the connection, gives the terminal back and ends with the signal's status.
// The server's replies are held at that moment; they are let go, so the removal is
// answered.
TEST_F(ServerFaults, AnInterruptionInTheMiddleOfAnUploadRemovesTheTemporaryFileOnTheServer) {
  struct Case {
    const char* key;  // typed, or else the signal is sent
    int sig;
    const char* said;
  };
  const Case cases[] = {{"\x03", SIGINT, "bravel: interrupted by SIGINT"},
                        {nullptr, SIGTERM, "bravel: interrupted by SIGTERM"},
                        {nullptr, SIGHUP, "bravel: interrupted by SIGHUP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    Term t;
    ServerDrive s(t, {.relay = "hold=200000"});
    write_file(s.c / "BIG.BIN", e2e::binary_content(32u << 20, 6));
    write_file(s.folder / "Big.Bin", "the old file on the server");
    e2e::Options opt = s.options();
    opt.stderr_file = t.dir() / "stderr";
    start_held_copy(t, s, "u", opt);
    ASSERT_EQ(s.hidden_files().size(), 1u) << "no hidden file on the server while the upload runs";
    if (c.key != nullptr) {
      t.send(c.key);
    } else {
      t.send_signal(c.sig);
    }
    ASSERT_TRUE(t.wait_for([&] { return e2e::waiting_on_server(t.pid(), true); })) << t.dump();
    s.release();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 128 + c.sig) << st << t.dump();
    EXPECT_TRUE(s.hidden_files().empty()) << "the hidden file stayed on the server";
    EXPECT_EQ(names_in(s.folder), std::vector<std::string>{"Big.Bin"});
    EXPECT_TRUE(holds(s.folder / "Big.Bin", "the old file on the server"));
    EXPECT_TRUE(t.mode_restored()) << t.dump();
    const std::string said = read_file(t.dir() / "stderr").value_or("");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_TRUE(e2e::group_gone(s.server_group())) << "the command that carried the connection is still there";
  }
}

// Ctrl-C in the middle of a download: nothing is on the server to tidy, so the program
// ends at once as on a host drive; the process that carried the connection goes with it.
TEST_F(ServerFaults, CtrlCInTheMiddleOfADownloadEndsAtOnceAndTheConnectionWithIt) {
  Term t;
  ServerDrive s(t, {.relay = "hold=3000000"});
  write_file(s.folder / "Big.Bin", e2e::binary_content(32u << 20, 8));
  start_held_copy(t, s, "d", s.options());
  t.send("\x03");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 128 + SIGINT) << st << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.dump();
  EXPECT_EQ(names_in(s.c), std::vector<std::string>{}) << "a part of the download stayed on C:";
  EXPECT_TRUE(e2e::group_gone(s.server_group())) << "the command that carried the connection is still there";
}

// The server's file is cut short while it is downloaded: the copy is not what the file
// was at any moment, and it does not take the destination's name.
TEST_F(ServerFaults, AServerFileThatShrinksDuringTheDownloadFailsTheRead) {
  Term t;
  ServerDrive s(t, {.relay = "hold=3000000"});
  const fs::path source = s.folder / "Big.Bin";
  write_file(source, e2e::binary_content(32u << 20, 9));
  start_held_copy(t, s, "d", s.options());
  fs::resize_file(source, 5u << 20);
  s.release();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(e2e::ended_with_message(t, " ERROR Reading File ", " Error trying to read from source file.")) << t.dump();
  EXPECT_EQ(names_in(s.c), std::vector<std::string>{});
}

// A file of the upload's new name appears on the server while the copy runs: the copy
// does not take its place, the run ends as a failed write, and the hidden file goes.
// OpenSSH's RENAME refuses a name that is there; the protocol lets a server's RENAME
// replace it (the relay makes every RENAME one that does), and the program still looks
// before it renames.
TEST_F(ServerFaults, ANameThatAppearsDuringAnUploadIsNotReplaced) {
  for (const char* relay : {"hold=2000000", "rename-overwrites,hold=2000000"}) {
    SCOPED_TRACE(relay);
    Term t;
    ServerDrive s(t, {.relay = relay});
    write_file(s.c / "BIG.BIN", e2e::binary_content(8u << 20, 15));
    e2e::Options opt = s.options();
    opt.stderr_file = t.dir() / "stderr";
    start_held_copy(t, s, "u", opt);
    ASSERT_EQ(s.hidden_files().size(), 1u) << "no hidden file on the server while the upload runs";
    write_file(s.folder / "BIG.BIN", "written meanwhile by someone else");
    s.release();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 2) << st << t.dump() << s.log();
    EXPECT_TRUE(e2e::ended_with_message(t, " ERROR Writing File ", " Error trying to write to destination file."))
        << t.dump();
    EXPECT_TRUE(holds(s.folder / "BIG.BIN", "written meanwhile by someone else"));
    EXPECT_EQ(names_in(s.folder), std::vector<std::string>{"BIG.BIN"});
    const std::string said = read_file(t.dir() / "stderr").value_or("");
    EXPECT_NE(said.find("a file of that name appeared on the server meanwhile"), std::string::npos) << said;
    EXPECT_TRUE(e2e::group_gone(s.server_group()));
  }
}

// The server runs as a user who may neither read the file nor write the folder.
TEST_F(ServerFaults, WhatTheServersUserMayNotDoIsRefusedWithTheStepsWindow) {
  if (geteuid() != 0) GTEST_SKIP() << "running the server as another user needs root";
  struct Case {
    const char* direction;
    const char* title;
    const char* message;
  };
  const Case cases[] = {{"d", " ERROR Opening File ", " Error opening source file."},
                        {"u", " ERROR File Opening ", " Destination file not successfully opened."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    Term t;
    ServerDrive s(t, {.server_args = {}, .tmpfs_size = {}, .letter = 'F', .as_user = "nobody"});
    ::chmod(t.dir().c_str(), 0755);
    ::chmod(s.folder.c_str(), 0755);
    write_file(s.folder / "Secret.Bin", "nobody may read this");
    ::chmod((s.folder / "Secret.Bin").c_str(), 0600);
    write_file(s.c / "UP.BIN", "an upload");
    e2e::Options opt = s.options();
    opt.stderr_file = t.dir() / "stderr";
    const bool download = c.direction[0] == 'd';
    t.start({BRAVEL_EXE, c.direction, download ? "F:\\SECRET.BIN" : "F:\\NEW.BIN"}, opt);
    ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send(std::string(download ? "C:\\GOT.BIN" : "C:\\UP.BIN") + "\r");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 2) << st << t.dump() << s.log();
    EXPECT_TRUE(e2e::ended_with_message(t, c.title, c.message)) << t.dump();
    EXPECT_NE(read_file(t.dir() / "stderr").value_or("").find("Permission denied"), std::string::npos);
    EXPECT_EQ(names_in(s.folder), std::vector<std::string>{"Secret.Bin"});
  }
}

// A server cut off (requests held too): the removal is not answered within its two
// seconds, the run ends all the same, and standard error names the file left. A second
// signal while the program waits for the server ends it at once, naming the file too.
TEST_F(ServerFaults, AnInterruptedUploadOnAServerThatDoesNotAnswerEndsNamingTheFileLeft) {
  for (int signals : {1, 2}) {
    SCOPED_TRACE(std::to_string(signals) + " signal(s)");
    Term t;
    ServerDrive s(t, {.relay = "hold-all=200000"});
    write_file(s.c / "BIG.BIN", e2e::binary_content(32u << 20, 7));
    e2e::Options opt = s.options();
    opt.stderr_file = t.dir() / "stderr";
    start_held_copy(t, s, "u", opt);
    const std::vector<std::string> hidden = s.hidden_files();
    ASSERT_EQ(hidden.size(), 1u);
    t.send_signal(SIGTERM);
    if (signals == 2) {
      ASSERT_TRUE(t.wait_for([&] { return e2e::waiting_on_server(t.pid(), true); })) << t.dump();
      t.send_signal(SIGTERM);
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 128 + SIGTERM) << st << t.dump();
    const std::string said = read_file(t.dir() / "stderr").value_or("");
    EXPECT_NE(said.find("bravel: the temporary file " + s.value() + "/" + hidden[0] + " stays on the server"),
              std::string::npos)
        << said;
    EXPECT_EQ(s.hidden_files(), hidden) << "the server was cut off: the file is still there";
    EXPECT_TRUE(e2e::group_gone(s.server_group())) << "the command that carried the connection is still there";
  }
}

}  // namespace

// A drive letter on an SFTP server (BRAVEL_DRIVE_F=sftp://...), reached through BRAVEL_SSH
// as a script that runs OpenSSH's own sftp-server on the program's pipes: downloads and
// uploads with their windows and counts, names in any letter case, replacement that keeps
// the mode with and without the server's extensions, links, the overwrite question and
// C:\TEMP on a server drive, free space, and values that are no drive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/server_drive.h"
#include "tests/e2e/steps.h"

namespace {

namespace fs = std::filesystem;
using e2e::Pos;
using e2e::ServerDrive;
using e2e::ServerDriveOptions;
using e2e::Term;
using e2e::count_at;
using e2e::holds;
using e2e::names_in;
using e2e::read_file;
using e2e::write_file;

class ServerDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerDrive::present()) GTEST_SKIP() << ServerDrive::missing();
  }
};


// Runs the program to its end with `typed` at the prompt, collecting every count shown.
e2e::ExitStatus run_collecting(Term& t, const std::vector<std::string>& argv, const e2e::Options& opt,
                               const std::string& typed, std::vector<long long>* counts) {
  t.start(argv, opt);
  EXPECT_TRUE(t.wait_for_text(" Your ")) << t.dump();
  t.send(typed + "\r");
  EXPECT_TRUE(t.wait_for([&] {
    if (counts != nullptr && t.contains("Bytes transferred = ")) {
      if (auto at = t.find("Bytes transferred = ")) {
        long long n = count_at(t, at->x + 20, at->y);
        if (counts->empty() || counts->back() != n) counts->push_back(n);
      }
    }
    return t.contains(" Program Information ") || t.contains(" ERROR") || t.contains("Error in getdfree");
  })) << t.dump();
  return t.wait_exit();
}

// Every count a whole number of 32000-byte blocks or the total, rising, the last the total.
::testing::AssertionResult counts_rise_to(const std::vector<long long>& counts, long long total) {
  if (total == 0) {
    return counts.empty() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "a count for nothing";
  }
  if (counts.empty() || counts.back() != total) return ::testing::AssertionFailure() << "the last count is not " << total;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != total && (counts[i] <= 0 || counts[i] % 32000 != 0)) {
      return ::testing::AssertionFailure() << "count " << counts[i];
    }
    if (i > 0 && counts[i - 1] >= counts[i]) return ::testing::AssertionFailure() << "counts do not rise";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ServerDriveTest, DownloadsAndUploadsCarryEveryByteWithTheirCounts) {
  struct Case {
    const char* direction;
    const char* on_server;  // the server's file, made for a download, checked for an upload
    const char* remote;     // as typed on the command line
    std::size_t size;
  };
  const Case cases[] = {
      {"d", "Report.Bin", "F:\\REPORT.BIN", 3203079},
      {"d", "Empty.Dat", "f:\\empty.dat", 0},
      {"d", "In/Exact.Bin", "F:\\in\\EXACT.BIN", 32000},
      {"u", "In/New.Bin", "F:\\IN\\New.Bin", 3203079},
      {"u", "In/Small.Txt", "f:\\in\\Small.Txt", 1},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.remote);
    Term t;
    ServerDrive s(t);
    fs::create_directories(s.folder / "In");
    const std::string data = e2e::binary_content(c.size, seed++);
    const bool download = c.direction[0] == 'd';
    if (download) {
      write_file(s.folder / c.on_server, data);
    } else {
      write_file(s.c / "SRC.BIN", data);
    }
    std::vector<long long> counts;
    e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, c.direction, c.remote}, s.options(),
                                        download ? "C:\\GOT.BIN" : "C:\\SRC.BIN", &counts);
    EXPECT_EQ(st.code, 0) << st << t.dump() << s.log();
    EXPECT_TRUE(counts_rise_to(counts, static_cast<long long>(c.size))) << t.dump();
    EXPECT_EQ(read_file(download ? s.c / "GOT.BIN" : s.folder / c.on_server), data);
    EXPECT_EQ(read_file(download ? s.folder / c.on_server : s.c / "SRC.BIN"), data) << "the source changed";
    EXPECT_TRUE(s.hidden_files().empty()) << "a temporary file stayed on the server";
    // The connection was closed and its command waited for.
    ASSERT_TRUE(s.started());
    EXPECT_TRUE(e2e::group_gone(s.server_group())) << "the command that carried the connection is still there";
  }
}

// Both letters on one server (one connection carries the reads of the source and the
// writes of the copy at once): a download and an upload between two of its folders
// carry every byte, with one command started for the two drives.
TEST_F(ServerDriveTest, BetweenTwoLettersOnOneServerTheCopyIsWhole) {
  for (const char* direction : {"d", "u"}) {
    SCOPED_TRACE(direction);
    Term t;
    ServerDrive s(t);
    fs::create_directories(s.folder / "Remote");
    fs::create_directories(s.folder / "Local");
    const std::string data = e2e::binary_content(9u << 20, 16);
    const bool download = direction[0] == 'd';
    write_file(download ? s.folder / "Remote" / "Big.Bin" : s.folder / "Local" / "BIG.BIN", data);
    e2e::Options opt = s.options();
    opt.env["BRAVEL_DRIVE_F"] = s.value() + "/Remote";
    opt.env["BRAVEL_DRIVE_C"] = s.value() + "/Local";
    std::vector<long long> counts;
    e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, direction, "F:\\BIG.BIN"}, opt,
                                        download ? "C:\\GOT.BIN" : "C:\\BIG.BIN", &counts);
    EXPECT_EQ(st.code, 0) << st << t.dump() << s.log();
    EXPECT_TRUE(counts_rise_to(counts, static_cast<long long>(data.size()))) << t.dump();
    EXPECT_TRUE(holds(download ? s.folder / "Local" / "GOT.BIN" : s.folder / "Remote" / "BIG.BIN", data));
    EXPECT_EQ(names_in(s.folder / "Local"), std::vector<std::string>{download ? "GOT.BIN" : "BIG.BIN"});
    EXPECT_EQ(names_in(s.folder / "Remote"), std::vector<std::string>{download ? "Big.Bin" : "BIG.BIN"});
    EXPECT_TRUE(e2e::group_gone(s.server_group()));
  }
}

// The transfer window names the server file as on a host drive, in either direction; the
// command was asked to speak SFTP with the options that keep ssh from asking anything.
TEST_F(ServerDriveTest, TheTransferWindowAndTheCommandLineOfTheConnection) {
  for (const char* direction : {"d", "u"}) {
    SCOPED_TRACE(direction);
    const bool download = direction[0] == 'd';
    Term t;
    ServerDrive s(t);
    write_file(download ? s.folder / "Data.Txt" : s.c / "LOCAL.TXT", std::string(70000, 'x'));
    t.start({BRAVEL_EXE, direction, download ? "F:\\DATA.TXT" : "f:\\data.txt"}, s.options());
    ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send(download ? "C:\\LOCAL.TXT\r" : "c:\\local.txt\r");
    ASSERT_TRUE(t.wait_for_text(" Program Information ")) << t.dump();
    ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
    // The source first, upper-cased, then the destination as it was given: the server's
    // name and the local one, or the other way round.
    const char* from = download ? "F:\\DATA.TXT" : "C:\\LOCAL.TXT";
    const char* to = download ? "C:\\LOCAL.TXT" : "f:\\data.txt";
    EXPECT_TRUE(e2e::frame_at(t, {19, 15, 61, 19}, 0x79, " Transferring file "));
    EXPECT_TRUE(e2e::text_at(t, 21, 17, std::string(" < ") + from + " >", 0x70)) << t.dump();
    const int to_at = 21 + 5 + static_cast<int>(std::strlen(from));
    EXPECT_TRUE(e2e::text_at(t, to_at, 17, " to ", 0x7F)) << t.dump();
    EXPECT_TRUE(e2e::text_at(t, to_at + 4, 17, std::string("< ") + to + " >", 0x70)) << t.dump();
    EXPECT_TRUE(e2e::text_at(t, 25, 18, "Bytes transferred = ", 0x7F));
    EXPECT_TRUE(e2e::text_at(t, 45, 18, "70000", 0x70));
    EXPECT_EQ(t.wait_exit().code, 0);
    EXPECT_EQ(read_file(download ? s.c / "LOCAL.TXT" : s.folder / "data.txt"), std::string(70000, 'x'));
    const std::vector<std::string> want = {"-x", "-a", "-T", "-o", "BatchMode=yes", "-o", "ClearAllForwardings=yes",
                                           "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3",
                                           "-o", "ConnectTimeout=30", "-s", "--", "bravel-test", "sftp"};
    EXPECT_EQ(s.args(), want);
  }
}

// An upload over an existing file replaces it whole (a new file in its place) with the
// old file's mode; a new file gets the source's bits under the umask. A file of that name
// in any letter case is the one replaced, and keeps its name. The same without the
// server's extensions (sftp-server -P): a plain rename for the new file, two renames for
// the old one, no fsync.
TEST_F(ServerDriveTest, AnUploadReplacesTheFileWholeKeepingItsModeWithOrWithoutExtensions) {
  for (const char* args : {"", "-P posix-rename,statvfs,fsync"}) {
    SCOPED_TRACE(std::string("sftp-server ") + args);
    Term t;
    ServerDrive s(t, {.server_args = args});
    const fs::path old = s.folder / "Keep.Dat";
    write_file(old, "the old file, longer than what replaces it");
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(old.c_str(), &before), 0);
    const std::string data = e2e::binary_content(100001, 7);
    write_file(s.c / "SRC.BIN", data);
    ASSERT_EQ(::chmod((s.c / "SRC.BIN").c_str(), 0666), 0);
    e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, "u", "F:\\KEEP.DAT"}, s.options(), "C:\\SRC.BIN", nullptr);
    EXPECT_EQ(st.code, 0) << st << t.dump() << s.log();
    EXPECT_EQ(read_file(old), data);
    struct stat now {};
    ASSERT_EQ(::stat(old.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, before.st_ino) << "written over in place, not replaced";
    EXPECT_EQ(now.st_mode & 07777, 0640u);

    Term second;
    ServerDrive n(second, {.server_args = args});
    write_file(n.c / "SRC.BIN", data);
    ASSERT_EQ(::chmod((n.c / "SRC.BIN").c_str(), 0666), 0);
    e2e::Options opt = n.options();
    opt.wrapper = {"sh", "-c", "umask 027 && exec \"$@\"", "sh"};
    st = run_collecting(second, {BRAVEL_EXE, "u", "F:\\Fresh.Dat"}, opt, "C:\\SRC.BIN", nullptr);
    EXPECT_EQ(st.code, 0) << st << second.dump() << n.log();
    ASSERT_EQ(::stat((n.folder / "Fresh.Dat").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u) << "0666 under the umask 027";
    EXPECT_EQ(names_in(n.folder), std::vector<std::string>{"Fresh.Dat"});
  }
}

// The server's user may write the old file but not give a new one its owner: the copy
// is staged under a hidden name and then written over the old file in place, which
// keeps its owner, its inode and its mode, and leaves nothing hidden behind.
TEST_F(ServerDriveTest, AnUploadOverAnotherUsersFileWritesItInPlaceOnceWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "running the server as another user needs root";
  Term t;
  ServerDrive s(t, {.as_user = "nobody"});
  ASSERT_EQ(::chmod(t.dir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(s.folder.c_str(), 0777), 0);
  const fs::path old = s.folder / "Shared.Txt";
  write_file(old, "the old file, owned by root, which nobody may write");
  ASSERT_EQ(::chmod(old.c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat(old.c_str(), &before), 0);
  const std::string data = e2e::binary_content(250000, 14);
  write_file(s.c / "SRC.BIN", data);
  e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, "u", "F:\\SHARED.TXT"}, s.options(), "C:\\SRC.BIN", nullptr);
  EXPECT_EQ(st.code, 0) << st << t.dump() << s.log();
  EXPECT_TRUE(holds(old, data));
  struct stat now {};
  ASSERT_EQ(::stat(old.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, before.st_ino) << "replaced by a file of the server's user";
  EXPECT_EQ(now.st_uid, 0u);
  EXPECT_EQ(now.st_mode & 07777, 0666u);
  EXPECT_EQ(names_in(s.folder), std::vector<std::string>{"Shared.Txt"});
}

// Each folder on the server is listed at most once per run however many steps ask about
// a path in it, as sftp-server's own log shows (its OPENDIR requests): every name is
// typed in another case than the server's, so that each folder has to be listed. An
// upload over a file asks most (the free space, the same-file check, the old file's
// attributes, the hidden name, the rename, the final check).
TEST_F(ServerDriveTest, EachFolderOnTheServerIsListedOnce) {
  for (const char* direction : {"d", "u"}) {
    SCOPED_TRACE(direction);
    Term t;
    ServerDrive s(t, {.server_args = "-l VERBOSE"});
    fs::create_directories(s.folder / "Sub");
    for (int i = 0; i < 100; ++i) write_file(s.folder / "Sub" / ("entry" + std::to_string(i) + ".dat"), "");
    const std::string data = e2e::binary_content(70000, 13);
    write_file(s.folder / "Sub" / "Old.Bin", direction[0] == 'd' ? data : "the old file");
    write_file(s.c / "SRC.BIN", data);
    e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, direction, "F:\\SUB\\OLD.BIN"}, s.options(),
                                        direction[0] == 'd' ? "C:\\GOT.BIN" : "C:\\SRC.BIN", nullptr);
    ASSERT_EQ(st.code, 0) << st << t.dump() << s.log();
    EXPECT_EQ(read_file(direction[0] == 'd' ? s.c / "GOT.BIN" : s.folder / "Sub" / "Old.Bin"), data);
    std::map<std::string, int> listed;
    const std::string log = read_file(t.dir() / "server.log").value_or("");
    for (std::size_t at = 0; (at = log.find("opendir \"", at)) != std::string::npos;) {
      at += 9;
      std::string folder = log.substr(at, log.find('"', at) - at);
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      ++listed[folder];
    }
    std::string all;
    for (const auto& [folder, n] : listed) all += folder + ": " + std::to_string(n) + "\n";
    const std::map<std::string, int> want = {{fs::canonical(s.folder).string(), 1},
                                             {fs::canonical(s.folder / "Sub").string(), 1}};
    EXPECT_EQ(listed, want) << all << s.log();
  }
}

// Links on the server are followed only while they stay inside the drive's folder.
TEST_F(ServerDriveTest, LinksAreFollowedOnlyInsideTheDrive) {
  e2e::TempDir outside;
  write_file(outside / "secret", "the user's own file outside the drive");
  struct Case {
    const char* direction;
    const char* remote;
    int status;
    const char* window;  // null: the copy is made
  };
  const Case cases[] = {
      {"d", "F:\\INSIDE.TXT", 0, nullptr},
      {"d", "F:\\SUB\\UP.TXT", 0, nullptr},
      {"d", "F:\\OUT.TXT", 2, " ERROR Opening File "},
      {"d", "F:\\DOTDOT.TXT", 2, " ERROR Opening File "},
      {"d", "F:\\AWAY\\SECRET", 2, " ERROR Opening File "},
      {"u", "F:\\OUT.TXT", 2, " ERROR File Opening "},
      {"u", "F:\\AWAY\\NEW.TXT", 2, " ERROR File Opening "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.remote);
    Term t;
    ServerDrive s(t);
    write_file(s.folder / "Real.Txt", "the drive's own file");
    fs::create_directories(s.folder / "Sub");
    fs::create_symlink("Real.Txt", s.folder / "Inside.Txt");
    fs::create_symlink("../Real.Txt", s.folder / "Sub" / "Up.Txt");
    fs::create_symlink(outside / "secret", s.folder / "Out.Txt");
    fs::create_symlink("../../" + outside.path().parent_path().filename().string() + "/" +
                           outside.path().filename().string() + "/secret",
                       s.folder / "DotDot.Txt");
    fs::create_symlink(outside.path(), s.folder / "Away");
    write_file(s.c / "UP.TXT", "an upload");
    const bool download = c.direction[0] == 'd';
    e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, c.direction, c.remote}, s.options(),
                                        download ? "C:\\GOT.TXT" : "C:\\UP.TXT", nullptr);
    EXPECT_EQ(st.code, c.status) << st << t.dump();
    if (c.window != nullptr) {
      EXPECT_TRUE(t.contains(c.window)) << t.dump();
    } else {
      EXPECT_EQ(read_file(s.c / "GOT.TXT"), "the drive's own file");
    }
    EXPECT_EQ(read_file(outside / "secret"), "the user's own file outside the drive");
    EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"secret"});
    EXPECT_TRUE(fs::is_symlink(s.folder / "Out.Txt"));
  }
}

// C: itself on a server: the default path's C:\TEMP is made there (and the new file named
// in capitals, as on a host drive), and a download onto a file that exists there asks
// first, in any letter case.
TEST_F(ServerDriveTest, ALocalPathOnAServerDriveGetsTheQuestionAndItsTempFolder) {
  {
    Term t;
    ServerDrive s(t, {.letter = 'C'});
    e2e::Drives d(t);
    write_file(d.f / "Fresh.Bin", "from the host's F:");
    e2e::Options opt = s.options(d.options());
    opt.env["BRAVEL_DRIVE_C"] = s.value();
    e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, "d", "F:\\Fresh.Bin"}, opt, "", nullptr);
    EXPECT_EQ(st.code, 0) << st << t.dump() << s.log();
    EXPECT_EQ(read_file(s.folder / "TEMP" / "FRESH.BIN"), "from the host's F:");
  }
  for (const char* key : {"n", "Y"}) {
    SCOPED_TRACE(std::string("answer ") + key);
    Term t;
    ServerDrive s(t, {.letter = 'C'});
    e2e::Drives d(t);
    write_file(d.f / "SRC.BIN", "the new content");
    write_file(s.folder / "Old.Bin", "the old content on the server");
    e2e::Options opt = s.options(d.options());
    opt.env["BRAVEL_DRIVE_C"] = s.value();
    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, "c:\\OLD.BIN")) << t.dump();
    ASSERT_TRUE(t.wait_for_text(e2e::kQuestion)) << t.dump() << s.log();
    EXPECT_TRUE(t.contains("< C:\\OLD.BIN >?")) << t.dump();
    t.send(key);
    e2e::ExitStatus st = t.wait_exit();
    if (key[0] == 'Y') {
      EXPECT_EQ(st.code, 0) << st << t.dump() << s.log();
      EXPECT_EQ(read_file(s.folder / "Old.Bin"), "the new content");
    } else {
      EXPECT_EQ(st.code, 1) << st << t.dump();
      EXPECT_EQ(read_file(s.folder / "Old.Bin"), "the old content on the server");
    }
    EXPECT_EQ(names_in(s.folder), std::vector<std::string>{"Old.Bin"});
  }
}

// What a host drive refuses is refused on a server drive with the same window, and the
// server's files stay as they were: one file reached by two letters on the same server
// (C: a folder inside F:'s, the same REALPATH), a file without write permission as the
// destination, a FIFO or a folder as the source.
TEST_F(ServerDriveTest, WhatAHostDriveRefusesIsRefusedOnTheServerToo) {
  struct Case {
    const char* what;
    const char* direction;
    const char* remote;
    const char* typed;
    bool asked;  // the overwrite question comes first, answered Y
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"upload onto its own source", "u", "F:\\SUB\\A.TXT", "C:\\a.txt", false, " ERROR Same File ",
       " Source and destination are the same file. "},
      {"download onto its own source", "d", "F:\\Sub\\A.Txt", "C:\\A.TXT", true, " ERROR Same File ",
       " Source and destination are the same file. "},
      {"upload onto a read-only file", "u", "F:\\RO.TXT", "C:\\A.TXT", false, " ERROR File Opening ",
       " Destination file not successfully opened."},
      {"download from a FIFO", "d", "F:\\PIPE", "C:\\GOT.TXT", false, " ERROR Opening File ",
       " Error opening source file."},
      {"download from a folder", "d", "F:\\SUB", "C:\\GOT.TXT", false, " ERROR Opening File ",
       " Error opening source file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    ServerDrive s(t);
    write_file(s.folder / "Sub" / "A.Txt", "one file on the server");
    write_file(s.folder / "Ro.Txt", "read only on the server");
    ASSERT_EQ(::chmod((s.folder / "Ro.Txt").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo((s.folder / "Pipe").c_str(), 0666), 0);
    e2e::Options opt = s.options();
    opt.env["BRAVEL_DRIVE_C"] = s.value() + "/Sub";
    t.start({BRAVEL_EXE, c.direction, c.remote}, opt);
    ASSERT_TRUE(e2e::type_local_path(t, c.typed, c.direction[0] == 'u')) << t.dump();
    if (c.asked) {
      ASSERT_TRUE(e2e::answer_question(t, "Y")) << t.dump() << s.log();
    }
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 2) << st << t.dump() << s.log();
    EXPECT_TRUE(e2e::ended_with_message(t, c.title, c.message)) << t.dump();
    EXPECT_EQ(read_file(s.folder / "Sub" / "A.Txt"), "one file on the server");
    EXPECT_EQ(read_file(s.folder / "Ro.Txt"), "read only on the server");
    EXPECT_EQ(names_in(s.folder), (std::vector<std::string>{"Pipe", "Ro.Txt", "Sub"}));
    EXPECT_EQ(names_in(s.folder / "Sub"), std::vector<std::string>{"A.Txt"});
    EXPECT_TRUE(e2e::group_gone(s.server_group())) << "the command that carried the connection is still there";
  }
}

// A value that names no server is a drive that does not exist: the step that uses it
// fails as on a letter with no drive, and the line on standard error says what is wrong
// with the variable. No command is started for it.
TEST_F(ServerDriveTest, AMalformedValueIsADriveThatDoesNotExist) {
  struct Case {
    const char* value;
    char letter;  // the drive it is given to
    const char* direction;
    const char* remote;
    const char* typed;
    const char* shown;  // on the screen
    const char* said;   // on standard error
  };
  const Case cases[] = {
      {"sftp://host:99999/x", 'F', "d", "F:\\X.BIN", "C:\\GOT.BIN", " ERROR Opening File ",
       "BRAVEL_DRIVE_F: sftp://host:99999/x: the port is not a number from 1 to 65535"},
      // An upload measures the drive first: the drive query fails as for no drive.
      {"sftp://-oProxyCommand=touch%20/tmp/x/p", 'F', "u", "F:\\X.BIN", "C:\\X.BIN", "Error in getdfree",
       "BRAVEL_DRIVE_F: sftp://-oProxyCommand=touch%20/tmp/x/p: the host begins with '-'"},
      // A local path typed on it: the prompt refuses the drive.
      {"sftp://user:pw@host/p", 'C', "d", "F:\\X.BIN", "C:\\X.BIN", " ERROR Drive Assignment ",
       "a password cannot be given here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Term t;
    e2e::Drives d(t);
    ServerDrive s(t);
    write_file(d.c / "X.BIN", "local");
    write_file(d.f / "X.BIN", "remote");
    e2e::Options opt = s.options(d.options());
    opt.env[std::string("BRAVEL_DRIVE_") + c.letter] = c.value;
    opt.stderr_file = t.dir() / "stderr";
    e2e::ExitStatus st = run_collecting(t, {BRAVEL_EXE, c.direction, c.remote}, opt, c.typed, nullptr);
    EXPECT_EQ(st.code, 2) << st << t.dump();
    EXPECT_TRUE(t.wait_for_text(c.shown)) << t.dump();
    const std::string said = read_file(t.dir() / "stderr").value_or("");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_FALSE(s.started()) << "a command was started for a value that names no server";
    EXPECT_FALSE(fs::exists("/tmp/x/p"));
  }
}

}  // namespace

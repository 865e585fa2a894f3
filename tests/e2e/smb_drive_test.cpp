// Drive F: (and C:) on a real SMB share: a Samba server of the test's own
// (tests/e2e/smb_server.h) reached through libsmbclient, with no mount. Downloads and
// uploads with their windows and counts, names in any letter case, the free space of the
// share, logins refused and credentials files refused, and nothing lost on the share when
// an upload fails or the server goes away (uploads held and interrupted:
// smb_held_upload_test.cpp).
//
// Every test skips, saying why, where smbd cannot run (it must be root to serve a user).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/fault_run.h"
#include "tests/e2e/file_checks.h"
#include "tests/e2e/headless.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/smb_drive_fixture.h"
#include "tests/e2e/smb_server.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

namespace {

using namespace e2e_smb;

// ---- copies --------------------------------------------------------------------------

TEST_F(SmbDrive, DownloadShowsItsWindowsAndCountAndFetchesTheFile) {
  struct Case {
    const char* share;
    std::size_t size;
  };
  const Case cases[] = {{"guest", 3 * 1024000 + 12345}, {"user", 32000}, {"guest", 0}};
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.share) + " " + std::to_string(c.size));
    const std::string data = binary_content(c.size, seed++);
    write_file(share(c.share) / "Reports" / "q3.dat", data);
    e2e::Term t;
    auto env = std::string(c.share) == "user" ? as_user(server_.password()) : drives(c.share);
    fs::remove(local() / "GOT.DAT");
    t.start({BRAVEL_EXE, "d", "F:\\Reports\\Q3.DAT"}, options(env));
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\GOT.DAT")) << t.dump();
    // The first pause of the closing sequence: the copy's windows are all on the screen.
    ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
    EXPECT_TRUE(t.contains(" Transferring file ")) << t.dump();
    EXPECT_TRUE(t.contains("< F:\\REPORTS\\Q3.DAT > to < C:\\GOT.DAT >")) << t.dump();
    if (c.size > 0) {
      EXPECT_TRUE(t.contains("Bytes transferred = " + std::to_string(c.size) + " ")) << t.dump();
    }
    EXPECT_TRUE(t.contains(" Program Information ")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump() << said() << server_.logs();
    EXPECT_TRUE(holds(local() / "GOT.DAT", data));
    EXPECT_EQ(said(), "");
    EXPECT_EQ(names_in(share(c.share) / "Reports"), std::vector<std::string>{"q3.dat"});
  }
}

// An existing file in another case is replaced under the name the server has, not
// joined by a second one; a new name keeps the case it was given, in a folder found in
// any case. No temporary file stays on the share.
TEST_F(SmbDrive, UploadReplacesInAnyCaseAndLeavesNothingBehind) {
  write_file(share() / "InBox" / "Old.Txt", "the old file on the share\r\n");
  struct Case {
    const char* remote;
    const char* landed;
    std::size_t size;
  };
  const Case cases[] = {
      {"F:\\INBOX\\OLD.TXT", "Old.Txt", 2 * 32000 + 5},
      {"f:\\inbox\\New.Bin", "New.Bin", 3 * 1024000 + 7},
  };
  std::uint32_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const std::string data = binary_content(c.size, seed++);
    write_file(local() / "UP.BIN", data);
    std::vector<std::string> expected = names_in(share() / "InBox");
    if (!fs::exists(share() / "InBox" / c.landed)) expected.push_back(c.landed);
    std::sort(expected.begin(), expected.end());
    e2e::Term t;
    t.start({BRAVEL_EXE, "u", c.remote}, options(drives()));
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\UP.BIN", true)) << t.dump();
    ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
    EXPECT_TRUE(t.contains("< C:\\UP.BIN > to < " + std::string(c.remote) + " >")) << t.dump();
    EXPECT_TRUE(t.contains("Bytes transferred = " + std::to_string(c.size) + " ")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump() << said() << server_.logs();
    EXPECT_TRUE(holds(share() / "InBox" / c.landed, data));
    EXPECT_EQ(names_in(share() / "InBox"), expected);
  }
}

// C: itself on a share: the default path's C:\TEMP is made there when missing.
TEST_F(SmbDrive, TheDefaultFolderIsMadeOnAShare) {
  e2e::TempDir remote;
  const std::string data = binary_content(40000);
  write_file(remote / "Notes.Txt", data);
  auto env = drives();
  env["BRAVEL_DRIVE_C"] = server_.url("guest");
  env["BRAVEL_DRIVE_F"] = remote.path().string();
  e2e::Term t;
  t.start({BRAVEL_EXE, "d", "F:\\NOTES.TXT"}, options(env));
  ASSERT_TRUE(e2e::type_local_path(t, "")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 0) << st << t.dump() << said();
  EXPECT_TRUE(holds(share() / "TEMP" / "NOTES.TXT", data));
}

// A download onto a file of a share (C: on the share): the question, and only Y replaces
// the file, which keeps the name the server has.
TEST_F(SmbDrive, TheOverwriteQuestionGuardsAFileOnAShare) {
  e2e::TempDir remote;
  const std::string data = binary_content(70000, 5);
  write_file(remote / "NEW.TXT", data);
  auto env = drives();
  env["BRAVEL_DRIVE_C"] = server_.url("guest");
  env["BRAVEL_DRIVE_F"] = remote.path().string();
  for (const char* key : {"n", "y"}) {
    SCOPED_TRACE(key);
    write_file(share() / "Old.Txt", "the old file");
    e2e::Term t;
    t.start({BRAVEL_EXE, "d", "F:\\NEW.TXT"}, options(env));
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\OLD.TXT")) << t.dump();
    ASSERT_TRUE(e2e::answer_question(t, key)) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    if (key[0] == 'y') {
      EXPECT_EQ(st.code, 0) << st << t.dump() << said();
      EXPECT_TRUE(holds(share() / "Old.Txt", data));
    } else {
      EXPECT_EQ(st.code, 1) << st << t.dump();
      EXPECT_EQ(read_file(share() / "Old.Txt"), "the old file");
    }
    EXPECT_EQ(names_in(share()), std::vector<std::string>{"Old.Txt"});
  }
}

TEST_F(SmbDrive, TheSameFileOnTheShareIsRefused) {
  write_file(share() / "Sub" / "A.Txt", "one file");
  auto env = drives();
  env["BRAVEL_DRIVE_C"] = server_.url("guest");
  env["BRAVEL_DRIVE_F"] = server_.url("guest", "/sub");
  e2e::Term t;
  t.start({BRAVEL_EXE, "u", "F:\\A.TXT"}, options(env));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\SUB\\a.txt", true)) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(t.contains(" ERROR Same File ")) << t.dump();
  EXPECT_EQ(read_file(share() / "Sub" / "A.Txt"), "one file");
}

// What a share cannot take is refused as on a host folder: a folder as the source, a file
// with the DOS read-only attribute as the destination.
TEST_F(SmbDrive, AFolderOrAReadOnlyFileIsRefused) {
  fs::create_directories(share() / "Folder");
  write_file(share() / "Kept.Txt", "read only");
  write_file(local() / "NEW.TXT", "new");
  {
    // The read-only attribute, set as a Windows user would, through the share.
    e2e::Term t;
    auto env = drives();
    t.start({BRAVEL_EXE, "d", "F:\\FOLDER"}, options(env));
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\OUT.TXT")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 2) << st << t.dump();
    EXPECT_TRUE(t.contains(" ERROR Opening File ")) << t.dump();
    EXPECT_FALSE(fs::exists(local() / "OUT.TXT"));
  }
  ASSERT_EQ(system(("smbclient -p " + std::to_string(server_.port()) +
                    " -N //127.0.0.1/guest -c 'setmode Kept.Txt +r' >/dev/null 2>&1")
                       .c_str()),
            0);
  e2e::Term t;
  t.start({BRAVEL_EXE, "u", "F:\\KEPT.TXT"}, options(drives()));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\NEW.TXT", true)) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(t.contains(" ERROR File Opening ")) << t.dump();
  EXPECT_EQ(read_file(share() / "Kept.Txt"), "read only");
}

// ---- free space ----------------------------------------------------------------------

// The share is a 1 MiB RAM disk on the server; the local disk is far larger, so a check
// that measured the wrong drive would let both pass.
TEST_F(SmallSmbDrive, AnUploadThatDoesNotFitIsRefusedBeforeCopying) {
  struct Case {
    const char* remote;
    std::size_t size;
    bool fits;
  };
  const Case cases[] = {{"F:\\FITS.BIN", 500000, true}, {"F:\\TOOBIG.BIN", 2000000, false}};
  std::uint32_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    struct statvfs v {};
    ASSERT_EQ(statvfs(share("small").c_str(), &v), 0);
    const long long available = static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
    write_file(local() / "UP.BIN", binary_content(c.size, seed++));
    e2e::Term t;
    t.start({BRAVEL_EXE, "u", c.remote}, options(drives("small")));
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\UP.BIN", true)) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    const fs::path landed = share("small") / (c.remote + 3);
    if (c.fits) {
      EXPECT_EQ(st.code, 0) << st << t.dump() << said();
      EXPECT_TRUE(holds(landed, binary_content(c.size, seed - 1)));
    } else {
      EXPECT_EQ(st.code, 1) << st << t.dump();
      EXPECT_TRUE(e2e::space_refused(t, static_cast<long long>(c.size), available));
      EXPECT_FALSE(fs::exists(landed));
      EXPECT_EQ(hidden_in(share("small")), std::vector<std::string>{});
    }
  }
}

// A server that claims more room than its share has: the check lets the copy go, and the
// share filling up fails it like a full disk, with nothing left on the share.
TEST_F(SmallSmbDrive, AShareThatFillsUpFailsLikeAFullDisk) {
  write_file(local() / "UP.BIN", binary_content(2000000, 25));
  e2e::Term t;
  t.start({BRAVEL_EXE, "u", "F:\\UP.BIN"}, options(drives("roomy")));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\UP.BIN", true)) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump() << said();
  EXPECT_TRUE(t.contains(" ERROR Writing File ")) << t.dump();
  EXPECT_NE(said().find("No space left on device"), std::string::npos) << said();
  EXPECT_EQ(names_in(share("roomy")), std::vector<std::string>{});
}

// ---- logins --------------------------------------------------------------------------

TEST_F(SmbDrive, ARefusedLoginEndsTheStepWithTheServersReason) {
  write_file(share("user") / "U.TXT", "the user's file");
  const std::string wrong = "not-" + server_.password();
  e2e::Term t;
  t.start({BRAVEL_EXE, "d", "F:\\U.TXT"}, options(as_user(wrong)));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\U.TXT")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(t.contains(" ERROR Opening File ")) << t.dump();
  const std::string err = said();
  EXPECT_NE(err.find("F:\\U.TXT"), std::string::npos) << err;
  EXPECT_NE(err.find("logon"), std::string::npos) << "the server's reason is not given: " << err;
  EXPECT_EQ(err.find(wrong), std::string::npos) << err;
  EXPECT_FALSE(t.contains(wrong));
  EXPECT_FALSE(fs::exists(local() / "U.TXT"));
}

TEST_F(SmbDrive, ACredentialsFileOthersCanReadIsRefused) {
  write_file(share("user") / "U.TXT", "the user's file");
  e2e::Term t;
  t.start({BRAVEL_EXE, "d", "F:\\U.TXT"}, options(as_user(server_.password(), 0644)));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\U.TXT")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  const std::string err = said();
  EXPECT_NE(err.find("BRAVEL_SMB_AUTH"), std::string::npos) << err;
  EXPECT_NE(err.find("can be read by its group or by others"), std::string::npos) << err;
  EXPECT_EQ(err.find(server_.password()), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(local() / "U.TXT"));
}

TEST_F(SmbDrive, AMalformedValueIsADriveThatDoesNotExist) {
  write_file(local() / "UP.TXT", "up");
  auto env = drives();
  env["BRAVEL_DRIVE_F"] = "smb://" + server_.user() + ":hunter2@127.0.0.1:" + std::to_string(server_.port()) + "/guest";
  e2e::Term t;
  t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, options(env));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\X.TXT")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  const std::string err = said();
  EXPECT_NE(err.find("BRAVEL_DRIVE_F"), std::string::npos) << err;
  EXPECT_NE(err.find("password"), std::string::npos) << err;
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
}

// ---- nothing lost --------------------------------------------------------------------

// The server dies while a download runs: the program is held (SIGSTOP) from the moment
// its transfer window shows until the server is dead, so the copy is caught in the middle.
TEST_F(SmbDrive, AServerKilledMidDownloadEndsWithTheErrorWindow) {
  const std::string data = binary_content(std::size_t{64} << 20, 50);
  write_file(share() / "Big.Bin", data);
  e2e::Term t;
  t.start({BRAVEL_EXE, "d", "F:\\BIG.BIN"}, options(drives()));
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\BIG.BIN")) << t.dump();
  ASSERT_TRUE(t.wait_for_text(" Transferring file ")) << t.dump();
  t.send_signal(SIGSTOP);
  server_.kill_now();
  t.send_signal(SIGCONT);
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(t.contains(" ERROR Reading File ")) << t.dump();
  EXPECT_EQ(names_in(local()), std::vector<std::string>{}) << "a copy cut short stayed in the local folder";
}

// A server that stops answering mid-copy: the copy ends with its error window once the
// library's wait for an answer runs out (20 s), and the program does not wait again to
// close or tidy up over that connection. Each direction waits out that timeout, so each
// is a test of its own, with a time limit of its own.
class StoppedSmbServer : public SmbDrive, public ::testing::WithParamInterface<const char*> {};

TEST_P(StoppedSmbServer, EndsTheCopy) {
  const char* direction = GetParam();
  const bool download = direction[0] == 'd';
  e2e::Term t;
  if (download) {
    write_file(share() / "Big.Bin", binary_content(std::size_t{64} << 20, 55));
    t.start({BRAVEL_EXE, direction, "F:\\BIG.BIN"}, options(drives()));
    ASSERT_TRUE(e2e::type_local_path(t, "C:\\OUT.BIN", false)) << t.dump();
    ASSERT_TRUE(t.wait_for_text(" Transferring file ")) << t.dump();
    t.send_signal(SIGSTOP);
    server_.pause();
    t.send_signal(SIGCONT);
  } else {
    // Over the loopback a whole upload can end between the window and a signal: it is
    // held at its third read of the local file, past the start of the helpers.
    ASSERT_FAULT_LIBRARY();
    write_file(local() / "UP.BIN", binary_content(std::size_t{16} << 20, 55));
    ASSERT_TRUE(start_held_upload(t, 3)) << t.dump();
    server_.pause();
    let_go();
  }
  e2e::ExitStatus st = t.wait_exit(std::chrono::milliseconds(90000));
  server_.resume();
  EXPECT_FALSE(st.timed_out) << "the program hung on the stopped server\n" << t.dump();
  EXPECT_EQ(st.code, 2) << st << t.dump() << said();
  EXPECT_TRUE(t.contains(download ? " ERROR Reading File " : " ERROR Writing File ")) << t.dump();
  EXPECT_NE(said().find("Connection timed out"), std::string::npos) << said();
  if (download) {
    EXPECT_FALSE(fs::exists(local() / "OUT.BIN"));
  } else {
    EXPECT_FALSE(fs::exists(share() / "OUT.BIN"));
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, StoppedSmbServer, ::testing::Values("d", "u"),
                         [](const auto& test) { return std::string(test.param[0] == 'd' ? "Download" : "Upload"); });

// A server that stopped answering cannot take the temporary file away: a second Ctrl-C
// ends the program at once and names the file left on the share.
TEST_F(SmbDrive, ASecondCtrlCEndsAtOnceNamingTheTemporaryFile) {
  ASSERT_FAULT_LIBRARY();
  write_file(local() / "UP.BIN", binary_content(3 * 1024000, 60));
  e2e::Term t;
  ASSERT_TRUE(start_held_upload(t)) << t.dump();
  std::vector<std::string> temporary = hidden_in(share());
  ASSERT_EQ(temporary.size(), 1u);
  server_.pause();
  t.send_signal(SIGINT);
  let_go();
  // The program now waits for the server to take the temporary file away.
  ASSERT_TRUE(t.wait_for([&] {
    return e2e::any_in_tree(t.pid(), [](const std::string& s) {
      return e2e::call_is(s, {e2e::kSysPoll, SYS_ppoll, SYS_epoll_wait, SYS_epoll_pwait});
    });
  })) << t.dump();
  t.send_signal(SIGINT);
  e2e::ExitStatus st = t.wait_exit();
  server_.resume();
  EXPECT_EQ(st.shell_status(), 130) << st << t.dump();
  EXPECT_NE(said().find(temporary[0]), std::string::npos) << said();
  EXPECT_FALSE(fs::exists(share() / "OUT.BIN"));
}

}  // namespace

// Server drives facing what a careless value or a hostile server brings: a password
// written into the value, which no line of the program repeats; names on the server that
// hold terminal controls, reached through links that stay inside the drive, which what
// the program says on standard error shows escaped as it escapes any other outside text.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/server_drive.h"
#include "tests/e2e/steps.h"

namespace {

namespace fs = std::filesystem;
using e2e::ServerDrive;
using e2e::Term;
using e2e::read_file;
using e2e::write_file;

class ServerPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerDrive::present()) GTEST_SKIP() << ServerDrive::missing();
  }
};

// A value that holds a password is a drive that does not exist; the line that says so
// names the variable and what is wrong, never the password, on either kind of drive.
TEST_F(ServerPeer, AValueWithAPasswordIsRefusedWithoutShowingIt) {
  for (const char* value : {"sftp://bob:s3cret@host/x", "smb://bob:s3cret@host/share"}) {
    SCOPED_TRACE(value);
    Term t;
    e2e::Drives d(t);
    e2e::Options opt = d.options();
    opt.env["BRAVEL_DRIVE_F"] = value;
    opt.stderr_file = t.dir() / "stderr";
    t.start({BRAVEL_EXE, "d", "F:\\X.BIN"}, opt);
    ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send("C:\\X.BIN\r");
    EXPECT_TRUE(t.wait_for_text(" ERROR Opening File ")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 2) << st;
    const std::string said = read_file(t.dir() / "stderr").value_or("");
    EXPECT_NE(said.find("BRAVEL_DRIVE_F"), std::string::npos) << said;
    EXPECT_NE(said.find("password"), std::string::npos) << said;
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
  }
}

// A folder on the server whose name sets the terminal's title and turns its colours
// around, reached through a link of the drive: an upload over a file there whose old
// version the server will not let go (no posix-rename, no remove) ends with a note that
// names where the old version stays. The note shows the name's control bytes as escapes.
TEST_F(ServerPeer, ANoteNamingAServerFolderEscapesItsControlBytes) {
  Term t;
  ServerDrive s(t, {.server_args = "-P posix-rename,remove"});
  const std::string evil = "x\033]2;owned\007\033[7m";
  fs::create_directories(s.folder / evil);
  write_file(s.folder / evil / "Report.Txt", "the old version");
  fs::create_symlink(evil, s.folder / "Docs");
  write_file(s.c / "NEW.TXT", "the new version");
  e2e::Options opt = s.options();
  opt.stderr_file = t.dir() / "stderr";
  t.start({BRAVEL_EXE, "u", "F:\\DOCS\\REPORT.TXT"}, opt);
  ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
  t.send("C:\\NEW.TXT\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 0) << st << t.dump() << s.log();
  EXPECT_EQ(read_file(s.folder / evil / "Report.Txt"), "the new version");
  const std::string said = read_file(t.dir() / "stderr").value_or("");
  EXPECT_NE(said.find("the old file could not be removed"), std::string::npos) << said;
  EXPECT_NE(said.find("x\\033]2;owned\\007\\033[7m/.bravel-"), std::string::npos) << said;
  const bool raw_control = std::any_of(said.begin(), said.end(), [](char c) {
    return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
  });
  EXPECT_FALSE(raw_control) << said;
}

}  // namespace

// Server drives facing what a careless value or a hostile server brings: a password
// written into the value, which no line of the program repeats; a server that takes the
// connection and never answers, which ends the run; names on the server that hold
// terminal controls, reached through links that stay inside the drive, which what the
// program says on standard error shows escaped as it escapes any other outside text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/server_drive.h"
#include "tests/e2e/ssh_server.h"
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

// A listening socket on 127.0.0.1 that nobody accepts from: the system takes each
// connection and nothing ever answers on it, as a server that hangs before its greeting.
struct SilentServer {
  int fd = -1;
  int port = 0;
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~SilentServer() {
    if (fd >= 0) ::close(fd);
  }
};

// The system's ssh, with a config of the test's own, reaches a server that never says a
// word. Its keep-alive starts only after the login; the connect timeout the program gives
// it ends the wait, and the run ends as for any server that cannot be reached: the step's
// window, status 2, ssh's own line, and no ssh left.
TEST_F(ServerPeer, AServerThatTakesTheConnectionAndNeverAnswersEndsTheRun) {
  const std::string ssh = e2e::find_program("ssh");
  if (ssh.empty()) GTEST_SKIP() << "no ssh client (openssh-client)";
  SilentServer server;
  ASSERT_GT(server.port, 0) << std::strerror(errno);
  Term t;
  e2e::Drives d(t);
  const fs::path bin = t.dir() / "bin";
  fs::create_directories(bin);
  {
    std::ofstream config(t.dir() / "ssh_config");
    config << "Host *\n  UserKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n";
    std::ofstream w(bin / "ssh");
    w << "#!/bin/sh\n"
      << "echo $$ >>" << (t.dir() / "ssh.pids").string() << "\n"
      << "exec " << ssh << " -F " << (t.dir() / "ssh_config").string() << " \"$@\"\n";
  }
  ASSERT_EQ(::chmod((bin / "ssh").c_str(), 0755), 0);
  e2e::Options opt = d.options();
  opt.env["PATH"] = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  opt.env["BRAVEL_DRIVE_F"] = "sftp://127.0.0.1:" + std::to_string(server.port) + "/srv";
  opt.stderr_file = t.dir() / "stderr";
  t.start({BRAVEL_EXE, "d", "F:\\X.BIN"}, opt);
  ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
  t.send("C:\\X.BIN\r");
  // ssh's own wait is what ends it: far longer than any step of the program takes.
  e2e::ExitStatus st = t.wait_exit(std::chrono::milliseconds(100000));
  EXPECT_EQ(st.code, 2) << st << t.dump();
  EXPECT_TRUE(t.contains(" ERROR Opening File ")) << t.dump();
  const std::string said = read_file(t.dir() / "stderr").value_or("");
  EXPECT_NE(said.find("timed out"), std::string::npos) << said;
  std::ifstream pids(t.dir() / "ssh.pids");
  for (long pid; pids >> pid;) EXPECT_TRUE(e2e::group_gone(static_cast<pid_t>(pid))) << "ssh " << pid << " is left";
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

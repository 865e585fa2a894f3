// A server drive through the system's own ssh and a real sshd on 127.0.0.1 (ssh_server.h):
// the options ssh is given and the keep-alive it is asked about, BRAVEL_SSH in its place,
// an unknown host key and a refused key (ssh's own line on standard error, never on the
// screen), a server without the extensions as the subsystem, and the server killed in the
// middle of a copy. No ssh process is left after any run.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/screen_checks.h"
#include "tests/e2e/server_drive.h"
#include "tests/e2e/ssh_server.h"
#include "tests/e2e/steps.h"

namespace {

namespace fs = std::filesystem;
using e2e::Term;
using e2e::holds;
using e2e::names_in;
using e2e::read_file;
using e2e::write_file;


class SshTransport : public ::testing::Test {
 protected:
  virtual e2e::SshServerOptions server_options() const { return {}; }
  void SetUp() override {
    if (std::string missing = e2e::SshServer::missing_tools(); !missing.empty()) GTEST_SKIP() << missing;
    std::string failure;
    if (!server_.start(server_options(), &failure)) FAIL() << failure;
  }

  // C: in the Term's folder, F: the server's folder; ssh is a script in front of the
  // system's that reads the given config, notes its arguments and its PID (its group's).
  e2e::Options drives(const Term& t, const fs::path& config) {
    fs::create_directories(t.dir() / "c");
    fs::create_directories(t.dir() / "bin");
    const fs::path wrapper = t.dir() / "bin" / "ssh";
    std::ofstream w(wrapper);
    w << "#!/bin/sh\n"
      << "echo $$ >>" << (t.dir() / "ssh.pids").string() << "\n"
      << "echo \"$*\" >>" << (t.dir() / "ssh.args").string() << "\n"
      << "exec " << e2e::find_program("ssh") << " -F " << config.string() << " \"$@\"\n";
    w.close();
    chmod(wrapper.c_str(), 0755);
    e2e::Options opt;
    opt.env["PATH"] = (t.dir() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    opt.env["BRAVEL_DRIVE_C"] = (t.dir() / "c").string();
    opt.env["BRAVEL_DRIVE_F"] = "sftp://bravel-test" + server_.exported().string();
    return opt;
  }
  static std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Every ssh the program started has ended, and all it started.
  static ::testing::AssertionResult no_ssh_left(const Term& t) {
    for (const std::string& pid : lines(t.dir() / "ssh.pids")) {
      if (!e2e::group_gone(static_cast<pid_t>(std::stol(pid)))) {
        return ::testing::AssertionFailure() << "ssh " << pid << " (or a process it started) is still there";
      }
    }
    return ::testing::AssertionSuccess();
  }
  e2e::ExitStatus run(Term& t, const char* direction, const char* remote, const char* typed, const e2e::Options& o) {
    t.start({BRAVEL_EXE, direction, remote}, o);
    EXPECT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send(std::string(typed) + "\r");
    return t.wait_exit(std::chrono::milliseconds(30000));
  }

  e2e::SshServer server_;
};

TEST_F(SshTransport, TheSystemsSshCarriesTheCopyWithKeepAliveWhereItsConfigHasNone) {
  struct Case {
    const char* config;     // more lines of the user's config
    const char* keep_alive;  // what the program adds
  };
  const Case cases[] = {
      {"", "-o ServerAliveInterval=15 -s"},
      {"  ServerAliveInterval 5\n", "-s"},
      {"  ServerAliveInterval 5\n  ServerAliveCountMax 0\n", "-o ServerAliveCountMax=3 -s"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Term t;
    const fs::path config = server_.client_config("c" + std::to_string(n++), true, {}, c.config);
    e2e::Options opt = drives(t, config);
    const std::string data = e2e::binary_content(1100000, 9);
    write_file(server_.exported() / "Down.Bin", data);
    e2e::ExitStatus st = run(t, "d", "F:\\DOWN.BIN", "C:\\GOT.BIN", opt);
    EXPECT_EQ(st.code, 0) << st << t.dump() << server_.logs();
    EXPECT_TRUE(holds(t.dir() / "c" / "GOT.BIN", data));
    const std::vector<std::string> args = lines(t.dir() / "ssh.args");
    ASSERT_EQ(args.size(), 2u) << "one question, one connection";
    EXPECT_EQ(args[0], "-G -x -a -T -o ClearAllForwardings=yes -- bravel-test");
    EXPECT_EQ(args[1], std::string("-x -a -T -o BatchMode=yes -o ClearAllForwardings=yes ") + c.keep_alive +
                           " -- bravel-test sftp");
    EXPECT_TRUE(no_ssh_left(t));
  }
  // An upload the same way, and BRAVEL_SSH (quoted as a shell would) in ssh's place: it is
  // asked nothing else and given both keep-alive options.
  Term t;
  const fs::path config = server_.client_config("own");
  e2e::Options opt = drives(t, config);
  opt.env["BRAVEL_SSH"] = e2e::find_program("ssh") + " -F '" + config.string() + "'";
  const std::string data = e2e::binary_content(2500000, 10);
  write_file(t.dir() / "c" / "UP.BIN", data);
  e2e::ExitStatus st = run(t, "u", "F:\\Up.Bin", "C:\\UP.BIN", opt);
  EXPECT_EQ(st.code, 0) << st << t.dump() << server_.logs();
  EXPECT_TRUE(holds(server_.exported() / "Up.Bin", data));
  EXPECT_FALSE(fs::exists(t.dir() / "ssh.args")) << "the PATH's ssh was run in BRAVEL_SSH's place";
}

// ssh's own words for why it cannot connect are the reason on standard error, and nothing
// of ssh's reaches the screen when standard error is the terminal.
TEST_F(SshTransport, AnUnknownHostKeyOrARefusedKeyEndsWithSshsOwnLine) {
  struct Case {
    bool know_host;
    const char* key;  // "": the key the server takes
    const char* said;
  };
  const Case cases[] = {
      {false, "", "Host key verification failed."},
      {true, "other_key", "Permission denied (publickey)."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    for (bool on_terminal : {false, true}) {
      Term t;
      const fs::path key = c.key[0] != '\0' ? server_.dir() / c.key : fs::path();
      e2e::Options opt = drives(t, server_.client_config("k" + std::to_string(n++), c.know_host, key));
      if (!on_terminal) opt.stderr_file = t.dir() / "stderr";
      write_file(server_.exported() / "X.BIN", "x");
      e2e::ExitStatus st = run(t, "d", "F:\\X.BIN", "C:\\X.BIN", opt);
      EXPECT_EQ(st.code, 2) << st << t.dump();
      EXPECT_TRUE(e2e::ended_with_message(t, " ERROR Opening File ", " Error opening source file.")) << t.dump();
      if (on_terminal) {
        EXPECT_FALSE(t.contains("Host key") || t.contains("Permission") || t.contains("ssh")) << t.dump();
      } else {
        // ssh's last line, as it wrote it (it may name the user and host first).
        const std::string said = read_file(t.dir() / "stderr").value_or("");
        EXPECT_EQ(said.rfind("bravel: F:\\X.BIN: cannot open the source file: ", 0), 0u) << said;
        EXPECT_TRUE(said.ends_with(std::string(c.said) + "\n")) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      }
      EXPECT_TRUE(no_ssh_left(t));
    }
  }
}

// The server is killed while the copy runs: the program is held (SIGSTOP) from the moment
// its transfer window shows until the server and its sessions are dead, so the copy is
// always caught in the middle.
TEST_F(SshTransport, TheServerKilledInTheMiddleEndsTheCopyWithTheStepsWindow) {
  struct Case {
    const char* direction;
    const char* title;
    const char* message;
  };
  const Case cases[] = {{"d", " ERROR Reading File ", " Error trying to read from source file."},
                        {"u", " ERROR Writing File ", " Error trying to write to destination file."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    // A server of its own for each direction: the one killed cannot serve the next.
    e2e::SshServer server;
    std::string failure;
    ASSERT_TRUE(server.start(server_options(), &failure)) << failure;
    Term t;
    e2e::Options opt = drives(t, server.client_config("kill"));
    opt.env["BRAVEL_DRIVE_F"] = "sftp://bravel-test" + server.exported().string();
    opt.stderr_file = t.dir() / "stderr";
    const bool download = c.direction[0] == 'd';
    const std::string data = e2e::binary_content(std::size_t{64} << 20, 11);
    write_file(download ? server.exported() / "Big.Bin" : t.dir() / "c" / "BIG.BIN", data);
    if (!download) write_file(server.exported() / "Big.Bin", "the old file on the server");
    t.start({BRAVEL_EXE, c.direction, "F:\\BIG.BIN"}, opt);
    ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send(std::string(download ? "C:\\GOT.BIN" : "C:\\BIG.BIN") + "\r");
    ASSERT_TRUE(t.wait_for_text(" Transferring file ")) << t.dump() << server.logs();
    t.send_signal(SIGSTOP);
    server.stop();
    t.send_signal(SIGCONT);
    e2e::ExitStatus st = t.wait_exit(std::chrono::milliseconds(60000));
    EXPECT_FALSE(st.timed_out) << "the program hung on the dead server\n" << t.dump();
    EXPECT_EQ(st.code, 2) << st << t.dump();
    EXPECT_TRUE(e2e::ended_with_message(t, c.title, c.message)) << t.dump();
    if (download) {
      EXPECT_FALSE(fs::exists(t.dir() / "c" / "GOT.BIN"));
    } else {
      EXPECT_TRUE(holds(server.exported() / "Big.Bin", "the old file on the server"));
    }
    EXPECT_TRUE(no_ssh_left(t));
  }
}

// OpenSSH's sftp-server with posix-rename, statvfs and fsync refused, as the subsystem:
// the file is still replaced whole with its mode, a new one gets the source's bits, and
// the free space is taken as there.
class SshTransportWithoutExtensions : public SshTransport {
 protected:
  e2e::SshServerOptions server_options() const override {
    return {.tmpfs_size = {}, .subsystem = std::string(e2e::kSftpServer) + " -P posix-rename,statvfs,fsync"};
  }
};

TEST_F(SshTransportWithoutExtensions, UploadsReplaceAndCreateFilesWhole) {
  const fs::path old = server_.exported() / "Old.Txt";
  write_file(old, "the old file on the server");
  ASSERT_EQ(chmod(old.c_str(), 0604), 0);
  struct stat before {};
  ASSERT_EQ(stat(old.c_str(), &before), 0);
  for (const char* remote : {"F:\\OLD.TXT", "F:\\New.Txt"}) {
    SCOPED_TRACE(remote);
    Term t;
    e2e::Options opt = drives(t, server_.client_config("p"));
    const std::string data = e2e::binary_content(300000, 12);
    write_file(t.dir() / "c" / "UP.BIN", data);
    ASSERT_EQ(chmod((t.dir() / "c" / "UP.BIN").c_str(), 0640), 0);
    e2e::ExitStatus st = run(t, "u", remote, "C:\\UP.BIN", opt);
    EXPECT_EQ(st.code, 0) << st << t.dump() << server_.logs();
    const fs::path landed = server_.exported() / (remote[3] == 'O' ? "Old.Txt" : "New.Txt");
    EXPECT_TRUE(holds(landed, data));
    struct stat now {};
    ASSERT_EQ(stat(landed.c_str(), &now), 0);
    if (remote[3] == 'O') {
      EXPECT_NE(now.st_ino, before.st_ino);
      EXPECT_EQ(now.st_mode & 07777, 0604u);
    } else {
      EXPECT_EQ(now.st_mode & 07777, 0640u & ~0022u);
    }
    EXPECT_TRUE(no_ssh_left(t));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(server_.exported())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"New.Txt", "Old.Txt"}));
}

}  // namespace

// The SMB operations against a real Samba server of the test's own (tests/e2e/smb_server.h),
// and that server checked on its own. Every test skips, saying why, where smbd cannot run.
#include "platform/dos/smb_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/scratch.h"
#include "tests/e2e/smb_server.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::write_file;

class SmbClient : public ::testing::Test {
 protected:
  virtual std::string small_share() const { return {}; }

  void SetUp() override {
    std::string why;
    if (!dos::smb_library_ready(&why)) GTEST_SKIP() << why;
    std::string skip, failure;
    if (!server_.start(small_share(), &skip, &failure)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      FAIL() << failure;
    }
  }

  void TearDown() override {
    for (dos::smb_session* s : sessions_) dos::smb_close_session(s);
    server_.stop();
  }

  // A session on share/folder as `who`, which must outlive it.
  dos::smb_session* open(const std::string& share, const dos::smb_login& who, const std::string& folder = "") {
    dos::smb_location at;
    std::string why;
    EXPECT_TRUE(dos::parse_smb_url(server_.url(share, folder).c_str(), at, &why)) << why;
    dos::smb_session* s = dos::smb_open_session(at, who, &why);
    EXPECT_NE(s, nullptr) << why;
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }

  void log_in_as_the_user(dos::smb_login& who, const std::string& password) {
    std::snprintf(who.user, sizeof who.user, "%s", server_.user().c_str());
    std::snprintf(who.password, sizeof who.password, "%s", password.c_str());
    who.has_password = true;
  }

  e2e::SmbServer server_;
  dos::smb_login guest_;
  std::vector<dos::smb_session*> sessions_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 4096) & 0xFF);
  return s;
}

TEST_F(SmbClient, TheServerServesItsSharesAndGoesWhenStopped) {
  pid_t pid = server_.pid();
  ASSERT_TRUE(server_.running());
  write_file(server_.share_dir("guest") / "g.txt", "guest file");
  dos::smb_session* s = open("guest", guest_);
  struct stat st {};
  ASSERT_EQ(dos::smb_stat(s, "g.txt", &st), 0) << std::strerror(errno) << "\n" << server_.logs();
  EXPECT_EQ(st.st_size, 10);

  dos::smb_close_session(s);
  sessions_.clear();
  server_.stop();
  EXPECT_FALSE(server_.running());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(SmbClient, TheUserShareTakesTheUsersPasswordOnly) {
  write_file(server_.share_dir("user") / "u.txt", "u");
  struct stat st {};
  dos::smb_session* as_guest = open("user", guest_);
  EXPECT_EQ(dos::smb_stat(as_guest, "u.txt", &st), -1);
  EXPECT_EQ(errno, EACCES);

  dos::smb_login user;
  log_in_as_the_user(user, server_.password());
  EXPECT_EQ(dos::smb_stat(open("user", user), "u.txt", &st), 0) << std::strerror(errno) << "\n" << server_.logs();
}

// A wrong password is refused, with the server's reason, and never turns into a guest
// session even on a share that takes guests. The library writes nothing on standard
// output or standard error, and neither password is in what it logged.
TEST_F(SmbClient, ARefusedLoginGivesTheServersReasonAndNoSecret) {
  e2e::TempDir scratch;
  fs::path captured = scratch / "output";
  int saved_out = dup(1), saved_err = dup(2);
  int to_file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(to_file, 0);
  std::fflush(stdout);
  dup2(to_file, 1);
  dup2(to_file, 2);
  close(to_file);

  const std::string wrong = "Wrong-" + server_.password();
  dos::smb_login user;
  log_in_as_the_user(user, wrong);
  struct stat st {};
  int on_user = dos::smb_stat(open("user", user), "", &st);
  int user_errno = errno;
  int on_guest = dos::smb_stat(open("guest", user), "", &st);
  int guest_errno = errno;
  std::string reason = dos::smb_login_reason();
  dos::smb_login right;
  log_in_as_the_user(right, server_.password());
  int with_right = dos::smb_stat(open("user", right), "", &st);

  std::fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  EXPECT_EQ(on_user, -1);
  EXPECT_EQ(user_errno, EACCES);
  EXPECT_EQ(on_guest, -1);
  EXPECT_EQ(guest_errno, EACCES);
  EXPECT_NE(reason.find("logon"), std::string::npos) << reason;
  EXPECT_EQ(with_right, 0);
  std::string said = read_file(captured).value_or("");
  EXPECT_EQ(said, "");
  for (const std::string& secret : {wrong, server_.password()}) {
    EXPECT_EQ(reason.find(secret), std::string::npos);
    EXPECT_EQ(said.find(secret), std::string::npos);
  }
}

// What a drive does with a file: made exclusively, written and read in large blocks,
// listed, renamed, removed; names with blanks, escapes and UTF-8 arrive as they are.
TEST_F(SmbClient, FilesAreMadeWrittenReadListedRenamedAndRemoved) {
  dos::smb_session* s = open("guest", guest_, "/in");
  fs::path host = server_.share_dir("guest") / "in";
  fs::create_directories(host);

  const std::string name = "a b%41 #;\xC3\x84.bin";
  const std::string bytes = pattern(3 * 1024000 + 12345);
  dos::smb_file* f = dos::smb_open(s, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  for (std::size_t at = 0; at < bytes.size(); at += 1024000) {
    std::size_t n = std::min<std::size_t>(1024000, bytes.size() - at);
    ASSERT_EQ(dos::smb_write(f, bytes.data() + at, n), static_cast<long>(n)) << std::strerror(errno);
  }
  ASSERT_EQ(dos::smb_close(f), 0);
  EXPECT_EQ(read_file(host / name), bytes);

  EXPECT_EQ(dos::smb_open(s, name, O_WRONLY | O_CREAT | O_EXCL, 0600), nullptr);
  EXPECT_EQ(errno, EEXIST);

  f = dos::smb_open(s, name, O_RDONLY, 0);
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  struct stat st {};
  ASSERT_EQ(dos::smb_fstat(f, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size()));
  std::string back;
  std::vector<char> block(1024000);
  for (long n; (n = dos::smb_read(f, block.data(), block.size())) > 0;) back.append(block.data(), n);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(dos::smb_seek(f, 5), 5);
  ASSERT_EQ(dos::smb_read(f, block.data(), 3), 3);
  EXPECT_EQ(std::string(block.data(), 3), bytes.substr(5, 3));
  EXPECT_EQ(dos::smb_close(f), 0);

  ASSERT_EQ(dos::smb_mkdir(s, "Sub"), 0);
  EXPECT_EQ(dos::smb_mkdir(s, "sub"), -1);
  EXPECT_EQ(errno, EEXIST);
  std::vector<dos::smb_entry> entries;
  ASSERT_EQ(dos::smb_list(s, "", &entries), 0);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Sub");
  EXPECT_TRUE(entries[0].folder);
  EXPECT_EQ(entries[1].name, name);
  EXPECT_FALSE(entries[1].folder);

  ASSERT_EQ(dos::smb_rename(s, name, "Sub/moved.bin"), 0);
  EXPECT_EQ(read_file(host / "Sub" / "moved.bin"), bytes);
  EXPECT_EQ(dos::smb_stat(s, name, &st), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(dos::smb_unlink(s, "Sub/moved.bin"), 0);
  EXPECT_FALSE(fs::exists(host / "Sub" / "moved.bin"));
  EXPECT_EQ(dos::smb_unlink(s, "Sub/moved.bin"), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The library's rename removes what stands under the new name first, even an empty
// folder: which is why the drive moves an old file aside itself.
TEST_F(SmbClient, RenameOverAnExistingNameRemovesIt) {
  fs::path host = server_.share_dir("guest");
  write_file(host / "new.txt", "new");
  write_file(host / "old.txt", "old");
  fs::create_directories(host / "Empty");
  dos::smb_session* s = open("guest", guest_);
  ASSERT_EQ(dos::smb_rename(s, "new.txt", "old.txt"), 0);
  EXPECT_EQ(read_file(host / "old.txt"), "new");
  ASSERT_EQ(dos::smb_rename(s, "old.txt", "Empty"), 0);
  EXPECT_TRUE(fs::is_regular_file(host / "Empty"));
}

TEST_F(SmbClient, NamesMatchInAnyCaseOnTheServer) {
  write_file(server_.share_dir("guest") / "Mixed.Txt", "x");
  dos::smb_session* s = open("guest", guest_);
  struct stat st {};
  EXPECT_EQ(dos::smb_stat(s, "MIXED.TXT", &st), 0);
  EXPECT_EQ(dos::smb_open(s, "mixed.txt", O_WRONLY | O_CREAT | O_EXCL, 0600), nullptr);
  EXPECT_EQ(errno, EEXIST);
}

// The DOS read-only attribute is the file's write permission as a client sees it.
TEST_F(SmbClient, TheReadOnlyAttributeTakesTheWriteBitsAway) {
  write_file(server_.share_dir("guest") / "ro.txt", "keep");
  dos::smb_session* s = open("guest", guest_);
  ASSERT_EQ(dos::smb_set_read_only(s, "ro.txt", true), 0);
  struct stat st {};
  ASSERT_EQ(dos::smb_stat(s, "ro.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(dos::smb_open(s, "ro.txt", O_WRONLY, 0), nullptr);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(dos::smb_set_read_only(s, "ro.txt", false), 0);
  ASSERT_EQ(dos::smb_stat(s, "ro.txt", &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

class SmallSmbShare : public SmbClient {
 protected:
  std::string small_share() const override { return "1m"; }
};

// A 1 MiB RAM disk: what statvfs tells adds up to it, and falls by what a file takes.
TEST_F(SmallSmbShare, FreeSpaceIsTheServersFileSystems) {
  dos::smb_session* s = open("small", guest_);
  dos::smb_space before;
  ASSERT_EQ(dos::smb_statvfs(s, "", &before), 0) << std::strerror(errno);
  EXPECT_EQ(before.unit * before.total, 1024u * 1024u);
  EXPECT_EQ(before.unit * before.available, 1024u * 1024u);

  std::string bytes = pattern(256 * 1024);
  dos::smb_file* f = dos::smb_open(s, "quarter.bin", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(dos::smb_write(f, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  ASSERT_EQ(dos::smb_close(f), 0);
  dos::smb_space after;
  ASSERT_EQ(dos::smb_statvfs(s, "", &after), 0);
  EXPECT_EQ(after.unit * after.available, 768u * 1024u);
  EXPECT_EQ(read_file(server_.share_dir("small") / "quarter.bin"), bytes);

  // Past the end of the disk a write fails (at the latest when the file is closed).
  std::string too_much = pattern(1024 * 1024);
  f = dos::smb_open(s, "full.bin", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_NE(f, nullptr);
  long wrote = dos::smb_write(f, too_much.data(), too_much.size());
  int closed = dos::smb_close(f);
  EXPECT_TRUE(wrote == -1 || closed == -1) << wrote << " " << closed;
}

// A server that goes away mid-read ends the read with an error.
TEST_F(SmbClient, AServerKilledMidReadFailsTheRead) {
  std::string bytes = pattern(8 * 1024000);
  write_file(server_.share_dir("guest") / "big.bin", bytes);
  dos::smb_session* s = open("guest", guest_);
  dos::smb_set_timeout(s, 5000);
  dos::smb_file* f = dos::smb_open(s, "big.bin", O_RDONLY, 0);
  ASSERT_NE(f, nullptr);
  std::vector<char> block(1024000);
  ASSERT_EQ(dos::smb_read(f, block.data(), block.size()), 1024000);
  server_.kill_now();
  // Never a short end that would look like the end of the file.
  long n = 0;
  for (int i = 0; i < 8 && (n = dos::smb_read(f, block.data(), block.size())) > 0; ++i) {
  }
  EXPECT_EQ(n, -1);
  dos::smb_close(f);
}

// Whether the thread is waiting in one of the calls an event loop waits in.
bool waiting_in_poll(pid_t tid) {
  std::string text = read_file("/proc/self/task/" + std::to_string(tid) + "/syscall").value_or("");
  long nr = std::strtol(text.c_str(), nullptr, 10);
  return nr == SYS_poll || nr == SYS_ppoll || nr == SYS_epoll_wait || nr == SYS_epoll_pwait;
}

// A server that stops answering holds a call for as long as the session's timeout (here
// far longer than the test may take); cutting the connections ends it at once. The cut
// comes from another thread as soon as the call waits, as a signal handler's would.
TEST_F(SmbClient, ACutConnectionEndsACallThatWaitsForTheServer) {
  write_file(server_.share_dir("guest") / "f.bin", pattern(4 * 1024000));
  dos::smb_session* s = open("guest", guest_);
  dos::smb_set_timeout(s, 3600 * 1000);
  dos::smb_file* f = dos::smb_open(s, "f.bin", O_RDONLY, 0);
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  std::vector<char> block(1024000);
  ASSERT_EQ(dos::smb_read(f, block.data(), block.size()), 1024000);

  server_.pause();
  const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
  std::thread cutter([reader] {
    while (!waiting_in_poll(reader)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    dos::smb_cut_connections();
  });
  long n = dos::smb_read(f, block.data(), block.size());
  int error = errno;
  cutter.join();
  server_.resume();
  EXPECT_EQ(n, -1);
  EXPECT_NE(error, 0);
  dos::smb_close(f);
}

}  // namespace

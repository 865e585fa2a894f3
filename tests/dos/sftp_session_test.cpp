// An SFTP connection to OpenSSH's own sftp-server, run on the pipes: the version and its
// extensions, every request, listings, pipelined transfers, a server that goes away or
// stops answering, and the wake-up of a wait.
#include "platform/dos/sftp_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/wake.h"
#include "tests/dos/dos_fixture.h"
#include "tests/dos/sftp_server.h"

namespace {

namespace sftp = dos::sftp;
using dostest::TempDir;
using dostest::read_file;
using dostest::write_file;

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

class SftpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dostest::sftp_server_present()) GTEST_SKIP() << dostest::sftp_server_missing();
  }
  // Starts a server (with its extra arguments) and the session on it.
  void connect(std::vector<std::string> args = {}, sftp::transfer_shape shape = {}) {
    dos::ssh_link link;
    ASSERT_TRUE(dostest::start_sftp_server(args, link)) << std::strerror(errno);
    server_pid_ = link.pid;
    ASSERT_TRUE(s_.start(link, shape)) << s_.reason();
  }
  std::string path(const std::string& name) const { return dir_ / name; }

  TempDir dir_;
  sftp::session s_;
  pid_t server_pid_ = -1;
};

TEST_F(SftpSession, OffersExtensionsAndTakesTheServersLimits) {
  sftp::transfer_shape wanted;
  wanted.read_length = wanted.write_length = 1 << 20;
  connect({}, wanted);
  EXPECT_TRUE(s_.offered().posix_rename);
  EXPECT_TRUE(s_.offered().statvfs);
  EXPECT_TRUE(s_.offered().fsync);
  ASSERT_TRUE(s_.offered().limits);
  EXPECT_GT(s_.limits().read, 32768u);
  EXPECT_EQ(s_.shape().read_length, s_.limits().read);
  EXPECT_LE(s_.shape().write_length + 1024u, s_.limits().packet);
}

TEST_F(SftpSession, AServerWithoutTheExtensionsIsAskedForNone) {
  sftp::transfer_shape wanted;
  wanted.read_length = wanted.write_length = 1 << 20;
  connect({"-P", "posix-rename,statvfs,fsync,limits"}, wanted);
  EXPECT_FALSE(s_.offered().posix_rename);
  EXPECT_FALSE(s_.offered().statvfs);
  EXPECT_FALSE(s_.offered().fsync);
  // Without limits, requests stay at the size every server takes.
  EXPECT_EQ(s_.shape().read_length, 32768u);
  EXPECT_EQ(s_.shape().write_length, 32768u);
  sftp::vfs_figures f;
  errno = 0;
  EXPECT_EQ(s_.statvfs(dir_.path(), f), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_EQ(s_.posix_rename(path("a"), path("b")), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_EQ(s_.fsync("h"), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_TRUE(s_.usable());
}

TEST_F(SftpSession, RequestsDoWhatTheySayAndFailWithErrno) {
  connect();
  std::string real;
  dostest::make_dir(path("x"));
  ASSERT_EQ(s_.realpath(dir_.path() + "/./x/..", real), 0);
  char canonical[PATH_MAX];
  ASSERT_NE(::realpath(dir_.path().c_str(), canonical), nullptr);
  EXPECT_EQ(real, canonical);

  sftp::attrs mode;
  mode.flags = sftp::FILEXFER_ATTR_PERMISSIONS;
  mode.permissions = 0700;
  ASSERT_EQ(s_.mkdir(path("d"), mode), 0);
  EXPECT_EQ(s_.mkdir(path("d"), mode), -1);  // it exists

  mode.permissions = 0600;
  std::string h;
  ASSERT_EQ(s_.open(path("d/new"), sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL, mode, h), 0);
  struct stat st;
  ASSERT_EQ(::stat(path("d/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string again;
  EXPECT_EQ(s_.open(path("d/new"), sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL, mode, again), -1);

  sftp::attrs chmod;
  chmod.flags = sftp::FILEXFER_ATTR_PERMISSIONS;
  chmod.permissions = 0640;
  ASSERT_EQ(s_.fsetstat(h, chmod), 0);
  EXPECT_EQ(s_.fsync(h), 0);
  sftp::attrs a;
  ASSERT_EQ(s_.fstat(h, a), 0);
  EXPECT_EQ(a.permissions & 07777, 0640u);
  EXPECT_TRUE(S_ISREG(a.permissions));
  ASSERT_EQ(s_.close(h), 0);
  errno = 0;
  EXPECT_EQ(s_.close(h), -1);  // a handle closed is no handle

  errno = 0;
  EXPECT_EQ(s_.stat(path("missing"), a), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(s_.open(path("missing/x"), sftp::FXF_READ, {}, h), -1);
  EXPECT_EQ(errno, ENOENT);

  ASSERT_EQ(::symlink("d/new", path("link").c_str()), 0);
  ASSERT_EQ(s_.lstat(path("link"), a), 0);
  EXPECT_TRUE(S_ISLNK(a.permissions));
  ASSERT_EQ(s_.stat(path("link"), a), 0);
  EXPECT_TRUE(S_ISREG(a.permissions));
  std::string target;
  ASSERT_EQ(s_.readlink(path("link"), target), 0);
  EXPECT_EQ(target, "d/new");

  // A plain rename refuses a name that exists (OpenSSH links and unlinks); posix-rename
  // replaces it.
  write_file(path("other"), "other");
  EXPECT_EQ(s_.rename(path("d/new"), path("other")), -1);
  EXPECT_EQ(read_file(path("other")), "other");
  ASSERT_EQ(s_.posix_rename(path("d/new"), path("other")), 0);
  EXPECT_EQ(read_file(path("other")), "");
  ASSERT_EQ(s_.rename(path("other"), path("renamed")), 0);
  ASSERT_EQ(s_.remove(path("renamed")), 0);
  EXPECT_EQ(s_.remove(path("renamed")), -1);
  EXPECT_EQ(errno, ENOENT);

  sftp::vfs_figures f;
  ASSERT_EQ(s_.statvfs(dir_.path(), f), 0);
  struct statvfs here;
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &here), 0);
  EXPECT_EQ(f.frsize, here.f_frsize);
  EXPECT_EQ(f.blocks, here.f_blocks);
  EXPECT_TRUE(s_.usable());
}

TEST_F(SftpSession, AUserWithoutPermissionIsDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
  write_file(path("secret"), "x");
  ::chmod(path("secret").c_str(), 0600);
  ::chmod(dir_.path().c_str(), 0755);
  dos::ssh_link link;
  ASSERT_TRUE(dostest::start_sftp_server_as_nobody(link));
  ASSERT_TRUE(s_.start(link)) << s_.reason();
  std::string h;
  errno = 0;
  EXPECT_EQ(s_.open(path("secret"), sftp::FXF_READ, {}, h), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(s_.open(path("new"), sftp::FXF_WRITE | sftp::FXF_CREAT, {}, h), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(SftpSession, ListingsHoldEveryEntryButDotAndDotDot) {
  // More entries than OpenSSH's server sends in one reply.
  std::vector<std::string> names = {"with blank", "r\xC3\xA9sum\xC3\xA9.txt", "UPPER", "upper"};
  for (int i = 0; i < 250; ++i) names.push_back("f" + std::to_string(i));
  for (const std::string& n : names) write_file(path(n), n);
  dostest::make_dir(path("sub"));
  names.push_back("sub");
  connect();
  std::vector<sftp::name_entry> entries;
  ASSERT_EQ(s_.list(dir_.path(), entries), 0);
  std::vector<std::string> got;
  for (const auto& e : entries) {
    got.push_back(e.filename);
    if (e.filename == "sub") {
      EXPECT_TRUE(S_ISDIR(e.a.permissions));
    }
    if (e.filename == "UPPER") {
      EXPECT_EQ(e.a.size, 5u);
    }
  }
  std::sort(got.begin(), got.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(got, names);
  EXPECT_EQ(s_.list(path("missing"), entries), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(s_.usable());
}

TEST_F(SftpSession, PipelinedTransfersCarryEveryByteInAnyShape) {
  struct shape_case {
    std::uint32_t length;
    unsigned in_flight;
  };
  const shape_case shapes[] = {{32768, 1}, {32768, 64}, {1000, 7}, {1 << 20, 16}};
  const std::size_t sizes[] = {0, 1, 32000, 3203079};
  for (const shape_case& sc : shapes) {
    sftp::transfer_shape shape;
    shape.read_length = shape.write_length = sc.length;
    shape.reads_in_flight = shape.writes_in_flight = sc.in_flight;
    s_.end(0);
    connect({}, shape);
    for (std::size_t size : sizes) {
      SCOPED_TRACE("length " + std::to_string(sc.length) + " x " + std::to_string(sc.in_flight) + ", size " +
                   std::to_string(size));
      const std::string content = pattern(size, static_cast<unsigned>(size + sc.length));
      const std::string name = path("t" + std::to_string(size));
      std::string h;
      ASSERT_EQ(s_.open(name, sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_TRUNC, {}, h), 0);
      sftp::writer w;
      w.start(s_, h, 0);
      // Blocks the size the copy uses, then the tail.
      for (std::size_t at = 0; at < size; at += 96000) {
        std::size_t n = size - at < 96000 ? size - at : 96000;
        ASSERT_EQ(w.write(content.data() + at, n), static_cast<long>(n));
      }
      ASSERT_EQ(w.finish(), 0);
      ASSERT_EQ(s_.close(h), 0);
      ASSERT_EQ(read_file(name), content);

      ASSERT_EQ(s_.open(name, sftp::FXF_READ, {}, h), 0);
      sftp::reader r;
      r.start(s_, h, 0);
      std::string back;
      std::vector<char> buf(96000);
      for (;;) {
        long n = r.read(buf.data(), buf.size());
        ASSERT_GE(n, 0) << std::strerror(errno);
        if (n == 0) break;
        back.append(buf.data(), static_cast<std::size_t>(n));
      }
      r.stop();
      ASSERT_EQ(s_.close(h), 0);
      EXPECT_EQ(back.size(), size);
      EXPECT_TRUE(back == content);
    }
  }
}

TEST_F(SftpSession, RepliesShorterThanAskedAreTakenAndTheRestAskedAgain) {
  const std::string content = pattern(1234567, 5);
  write_file(path("f"), content);
  dos::ssh_link link;
  ASSERT_TRUE(dos::start_link({SFTP_RELAY, "short", dostest::sftp_server_program, "-e"}, link));
  sftp::transfer_shape shape;
  shape.read_length = 65536;
  shape.reads_in_flight = 8;
  ASSERT_TRUE(s_.start(link, shape)) << s_.reason();
  std::string h;
  ASSERT_EQ(s_.open(path("f"), sftp::FXF_READ, {}, h), 0);
  sftp::reader r;
  r.start(s_, h, 0);
  std::string back;
  std::vector<char> buf(32000);
  for (long n; (n = r.read(buf.data(), buf.size())) > 0;) back.append(buf.data(), static_cast<std::size_t>(n));
  EXPECT_EQ(back.size(), content.size());
  EXPECT_TRUE(back == content);
  EXPECT_TRUE(s_.usable());
}

TEST_F(SftpSession, AReaderMovedByASeekReadsFromThere) {
  const std::string content = pattern(500000, 3);
  write_file(path("f"), content);
  sftp::transfer_shape shape;
  shape.read_length = 4096;
  connect({}, shape);
  std::string h;
  ASSERT_EQ(s_.open(path("f"), sftp::FXF_READ, {}, h), 0);
  sftp::reader r;
  r.start(s_, h, 0);
  char buf[10000];
  ASSERT_EQ(r.read(buf, 100), 100);
  r.seek(400000);
  std::string back;
  for (long n; (n = r.read(buf, sizeof buf)) > 0;) back.append(buf, static_cast<std::size_t>(n));
  EXPECT_TRUE(back == content.substr(400000));
  r.seek(7);
  ASSERT_EQ(r.read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), content.substr(7, 5));
  r.stop();
  // Replies to the requests dropped by the seek were taken and ignored.
  EXPECT_EQ(s_.close(h), 0);
  EXPECT_TRUE(s_.usable());
}

TEST_F(SftpSession, AServerKilledMidTransferFailsTheTransferNotTheProgram) {
  write_file(path("big"), pattern(20 << 20, 1));
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "reading" : "writing");
    s_.end(0);
    connect();
    std::string h;
    ASSERT_EQ(s_.open(path("big"), reading ? sftp::FXF_READ : sftp::FXF_WRITE, {}, h), 0);
    sftp::reader r;
    sftp::writer w;
    if (reading) r.start(s_, h, 0);
    if (!reading) w.start(s_, h, 0);
    std::vector<char> buf(1 << 20);
    long result = 0;
    for (int i = 0; i < 40 && result >= 0; ++i) {
      if (i == 2) ::kill(server_pid_, SIGKILL);
      result = reading ? r.read(buf.data(), buf.size()) : w.write(buf.data(), buf.size());
      if (result >= 0 && !reading && i > 2) result = w.finish() == 0 ? 1 : -1;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(s_.usable());
    EXPECT_FALSE(s_.reason().empty());
    sftp::attrs a;
    EXPECT_EQ(s_.stat(path("big"), a), -1);
  }
}

TEST_F(SftpSession, AWakeUpEndsAWaitAtOnceAndTheConnectionStaysUsable) {
  write_file(path("f"), "content");
  connect();
  ::kill(server_pid_, SIGSTOP);  // it answers nothing from now on
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dos::wake_waits();
  });
  sftp::attrs a;
  errno = 0;
  EXPECT_EQ(s_.stat(path("f"), a), -1);
  EXPECT_EQ(errno, EINTR);
  waker.join();

  // Tidying up: the wake-up no longer counts, and a server that does not answer ends the
  // wait when the time is up.
  s_.tidy_within(100);
  EXPECT_EQ(s_.stat(path("f"), a), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ::kill(server_pid_, SIGCONT);
  s_.tidy_within(5000);
  ASSERT_EQ(s_.stat(path("f"), a), 0);
  EXPECT_EQ(a.size, 7u);
  dos::wake_clear();
  s_.tidy_within(0);
  ASSERT_EQ(s_.stat(path("f"), a), 0);
}

}  // namespace

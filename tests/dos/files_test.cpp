// <fcntl.h> before files.h, whose O_ names its macros would otherwise rewrite.
#include <fcntl.h>
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR

#include "platform/dos/files.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/dos/dos_fixture.h"

namespace {

using dostest::DriveTest;
using dostest::make_dir;
using dostest::read_file;
using dostest::ScopedCwd;
using dostest::write_file;

// The access mode has to be named: open refuses O_BINARY alone.
constexpr int read_flags = dos::O_BINARY | dos::O_RDONLY;

// Gives n bytes for n of 6 or more; the prefix is never cut. Since 7 is odd, 256 steps of i run
// through all byte values, and i / 256 shifts each such round by one, so blocks that are swapped
// or repeated do not compare equal. A shorter result is a prefix of a longer one, which the size
// limit test relies on.
std::string some_bytes(std::size_t n) {
  // Every byte value, line ends and the DOS end-of-file mark included.
  std::string s = "a\r\nb\x1a";
  s.push_back('\0');
  for (std::size_t i = 0; s.size() < n; ++i) s.push_back(static_cast<char>(i * 7 + i / 256));
  return s;
}

// Drops the file type and keeps the permission, set-id and sticky bits.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// lstat looks at the entry itself, so even a link that leads nowhere counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The mask belongs to the whole process, so it has to be put back for the tests that follow.
struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
};

// From the first call on, SIGUSR1 interrupts blocking calls (no SA_RESTART) and does
// nothing else. The handler stays for the rest of the run: a signal still on its way
// after a test must not end the process.
void make_sigusr1_interrupt() {
  // A static initialiser runs once, however many tests call this.
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return ::sigaction(SIGUSR1, &sa, nullptr) == 0;
  }();
  ASSERT_TRUE(installed);
}

// Runs in a child: the file size limit cuts the first write short; the next one can
// write nothing and fails.
void write_past_size_limit() {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, passing the limit gives EFBIG and does not kill the process. Of the 8000
  // bytes, 5000 fit; the next call finds no room at all.
  struct rlimit limit = {5000, 5000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  int fd = dos::_creat("X:\\NET\\BIG.BIN", 0);
  std::string data = some_bytes(8000);
  int first = dos::write(fd, data.data(), 8000);
  int second = dos::write(fd, data.data(), 100);
  // Saved at once, because fprintf may change errno.
  int error = errno;
  // The death test matches its pattern against the child's standard error, so the results travel
  // that way.
  std::fprintf(stderr, "first=%d second=%d efbig=%d\n", first, second, error == EFBIG);
  // Leaves without exit handlers or static destructors, which belong to the parent's run.
  std::_Exit(0);
}

class FilesTest : public DriveTest {
 protected:
  void SetUp() override {
    make_dir(host("Net"));
    write_file(host("Net/Report.Text"), "report");
  }
};

TEST_F(FilesTest, OpenReadsEveryByteUnchangedInBlocks) {
  // 70000 bytes in blocks of 32000 make two full reads and a rest of 6000.
  const std::string content = some_bytes(70000);
  write_file(host("Net/Data.Bin"), content);
  int fd = dos::open("X:\\NET\\DATA.BIN", read_flags);
  ASSERT_GE(fd, 0);
  std::string got;
  char block[32000];
  int n;
  std::vector<int> counts;
  while ((n = dos::read(fd, block, sizeof block)) > 0) {
    counts.push_back(n);
    got.append(block, static_cast<std::size_t>(n));
  }
  // The loop also ends on -1; only 0 means that the end of the file was reached.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(counts, (std::vector<int>{32000, 32000, 6000}));
  EXPECT_EQ(got, content);
  EXPECT_EQ(dos::close(fd), 0);
}

TEST_F(FilesTest, OpenGivesTheAccessAsked) {
  int ro = dos::open("X:\\NET\\REPORT.TEXT", read_flags);
  ASSERT_GE(ro, 0);
  EXPECT_EQ(dos::write(ro, "x", 1), -1);
  dos::close(ro);

  // Opening for writing must not cut the file: "report" becomes "Report" here. The read-write
  // handle below then reads the 'R' and writes 'E' at position 1, which gives "REport".
  int wo = dos::open("X:\\NET\\REPORT.TEXT", dos::O_BINARY | dos::O_WRONLY);
  ASSERT_GE(wo, 0);
  char c;
  EXPECT_EQ(dos::read(wo, &c, 1), -1);
  EXPECT_EQ(dos::write(wo, "R", 1), 1);
  dos::close(wo);

  int rw = dos::open("X:\\NET\\REPORT.TEXT", dos::O_BINARY | dos::O_RDWR);
  ASSERT_GE(rw, 0);
  EXPECT_EQ(dos::read(rw, &c, 1), 1);
  EXPECT_EQ(c, 'R');
  EXPECT_EQ(dos::write(rw, "E", 1), 1);
  dos::close(rw);
  EXPECT_EQ(read_file(host("Net/Report.Text")), "REport");
}

TEST_F(FilesTest, HandlesAreNotInheritedByOtherPrograms) {
  int fd = dos::open("X:\\NET\\REPORT.TEXT", read_flags);
  ASSERT_GE(fd, 0);
  // Close-on-exec has to be set on both ways to get a handle, open and _creat.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  dos::close(fd);
  fd = dos::_creat("X:\\NET\\NEW.TXT", 0);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  dos::close(fd);
}

TEST_F(FilesTest, OpenFailsForDirectoriesMissingFilesAndMissingDrives) {
  // The host's own open accepts a directory for reading, so the layer has to refuse it itself.
  for (const char* path : {"X:\\NET", "X:\\", "X:\\NET\\NOPE.TXT", "X:\\NOPE\\REPORT.TEXT", "Q:\\REPORT.TEXT",
                           "1:\\REPORT.TEXT", ""}) {
    EXPECT_EQ(dos::open(path, read_flags), -1) << path;
  }
  EXPECT_EQ(dos::open("X:\\NET\\REPORT.TEXT", dos::O_BINARY), -1) << "no access mode";
  EXPECT_FALSE(exists(host("Net/NOPE.TXT"))) << "open never creates";
}

TEST_F(FilesTest, CreatMakesANewReadWriteFileInTheCaseGiven) {
  // The mode of a new file depends on the mask: 022 takes the write bits of group and others from
  // 0666 and leaves 0644.
  ScopedUmask mask(022);
  int fd = dos::_creat("X:\\net\\New.Txt", 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(mode_of(host("Net/New.Txt")), 0644u);
  EXPECT_EQ(dos::write(fd, "hello", 5), 5);
  // Reads and writes share one position, so without going back the read would start at the end and
  // return 0.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  char back[8] = {};
  EXPECT_EQ(dos::read(fd, back, sizeof back), 5);
  EXPECT_STREQ(back, "hello");
  dos::close(fd);
}

// The existing entry is matched in any case and reused, so its spelling stays and no second file
// appears beside it.
TEST_F(FilesTest, CreatCutsTheExistingFileOfAnyCase) {
  int fd = dos::_creat("X:\\NET\\REPORT.TEXT", 0);
  ASSERT_GE(fd, 0);
  dos::close(fd);
  EXPECT_EQ(read_file(host("Net/Report.Text")), "");
  EXPECT_FALSE(exists(host("Net/REPORT.TEXT")));
}

// The host lets root write whatever the mode says, so the refusal has to come from a look at the
// write bits. The content must survive, so that look must come before the file is cut.
TEST_F(FilesTest, CreatRefusesAReadOnlyFileEvenForRoot) {
  for (mode_t mode : {0444, 0400, 0}) {
    SCOPED_TRACE(mode);
    write_file(host("Net/Report.Text"), "report");
    ASSERT_EQ(::chmod(host("Net/Report.Text").c_str(), mode), 0);
    errno = 0;
    EXPECT_EQ(dos::_creat("X:\\NET\\REPORT.TEXT", 0), -1);
    EXPECT_EQ(errno, EACCES);
    ::chmod(host("Net/Report.Text").c_str(), 0644);
    // The mode was put back first: an ordinary user could not read a file of mode 0, nor write it
    // again in the next round.
    EXPECT_EQ(read_file(host("Net/Report.Text")), "report");
  }
}

// One write bit anywhere makes it a normal file, which only root may then open.
TEST_F(FilesTest, CreatTakesAFileWithAnyWriteBitForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root may write its own file of mode 0464";
  write_file(host("Net/Report.Text"), "report");
  // In 0464 only the group may write. The owner has no write bit, so an ordinary owner would be
  // turned away by the host.
  ASSERT_EQ(::chmod(host("Net/Report.Text").c_str(), 0464), 0);
  int fd = dos::_creat("X:\\NET\\REPORT.TEXT", 0);
  EXPECT_GE(fd, 0);
  dos::close(fd);
  EXPECT_EQ(read_file(host("Net/Report.Text")), "");
}

TEST_F(FilesTest, CreatWithTheReadOnlyAttributeMakesAReadOnlyFile) {
  int fd = dos::_creat("X:\\NET\\LOCKED.TXT", 0x01);
  ASSERT_GE(fd, 0);
  // The mode is checked when a file is opened, so the handle that created it can still write; the
  // later _creat is the one that fails.
  EXPECT_EQ(dos::write(fd, "data", 4), 4);
  dos::close(fd);
  EXPECT_EQ(mode_of(host("Net/LOCKED.TXT")) & 0222, 0u);
  EXPECT_EQ(dos::_creat("X:\\NET\\LOCKED.TXT", 0), -1);
  EXPECT_EQ(read_file(host("Net/LOCKED.TXT")), "data");
}

TEST_F(FilesTest, CreatFailsForDirectoriesMissingDirectoriesAndMissingDrives) {
  for (const char* path : {"X:\\NET", "X:\\", "X:\\NOPE\\NEW.TXT", "X:\\NET\\REPORT.TEXT\\NEW.TXT", "Q:\\NEW.TXT",
                           "1:\\NEW.TXT"}) {
    EXPECT_EQ(dos::_creat(path, 0), -1) << path;
  }
  EXPECT_FALSE(exists(host("NOPE")));
  EXPECT_EQ(read_file(host("Net/Report.Text")), "report");
}

TEST_F(FilesTest, WriteGivesAShortCountWhenTheFileCannotGrow) {
  std::string path = host("Net/BIG.BIN");  // a new name keeps the case given
  // The statement runs in a child process, so the size limit ends with it. The file it wrote stays
  // on disk for the check below.
  EXPECT_EXIT(write_past_size_limit(), ::testing::ExitedWithCode(0), "first=5000 second=-1 efbig=1");
  EXPECT_EQ(read_file(path), some_bytes(8000).substr(0, 5000));
}

TEST_F(FilesTest, WriteToAFullDeviceFails) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // An absolute host path goes through _creat as well; this device answers each write with ENOSPC.
  int fd = dos::_creat("/dev/full", 0);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(dos::write(fd, "abc", 3), -1);
  EXPECT_EQ(errno, ENOSPC);
  dos::close(fd);
}

TEST_F(FilesTest, WriteFinishesAcrossSignalsAndPartialWrites) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // One MiB is far more than a pipe holds by default, so the write has to block again and again
  // while the slow reader makes room.
  const std::string data = some_bytes(1 << 20);
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
      received.append(chunk, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  make_sigusr1_interrupt();
  std::atomic<bool> done{false};
  pthread_t writer = ::pthread_self();
  // The signal goes to the writing thread alone, so the reader's plain ::read is not interrupted.
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int written = dos::write(pipe_fds[1], data.data(), static_cast<unsigned>(data.size()));
  // The interrupter must be stopped before the writer goes on, and the write end closed before the
  // reader is joined: the reader leaves its loop only at end of file.
  done = true;
  interrupter.join();
  ::close(pipe_fds[1]);
  reader.join();
  ::close(pipe_fds[0]);
  EXPECT_EQ(written, static_cast<int>(data.size()));
  // Compared inside EXPECT_TRUE so that a mismatch prints a size and not a megabyte of bytes.
  EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST_F(FilesTest, ReadWaitsOutAnInterruption) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  make_sigusr1_interrupt();
  pthread_t reader = ::pthread_self();
  // The signal comes after about 50 ms, while the read is waiting, and the data about 50 ms later.
  // A read that gave up on EINTR would return -1.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(pipe_fds[1], "late", 4), 4);
  });
  char buf[16] = {};
  // Asks for 16 bytes and must return with the 4 that came: the write end is still open, so
  // waiting for a full buffer would never end.
  int n = dos::read(pipe_fds[0], buf, sizeof buf);
  sender.join();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(buf, "late");
}

TEST_F(FilesTest, WriteWaitsOutAnInterruption) {
  // A full pipe blocks the write before it has written anything; the signal then
  // interrupts it outright, and only later does the reader make room.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int flags = ::fcntl(pipe_fds[1], F_GETFL);
  // Non-blocking only while filling, so that a full pipe shows as EAGAIN and does not hang the
  // test. The old flags must be back before the write under test, which has to block.
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  std::size_t queued = 0;
  char fill[4096] = {};
  ssize_t n;
  while ((n = ::write(pipe_fds[1], fill, sizeof fill)) > 0) queued += static_cast<std::size_t>(n);
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags), 0);

  make_sigusr1_interrupt();
  pthread_t writer = ::pthread_self();
  std::string drained;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(writer, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) drained.append(chunk, static_cast<std::size_t>(got));
  });
  int written = dos::write(pipe_fds[1], "after", 5);
  ::close(pipe_fds[1]);
  // The write end is closed by now, so the reader drains the rest and sees end of file.
  reader.join();
  ::close(pipe_fds[0]);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(drained.size(), queued + 5);
  // Everything before this offset is filler, so the five bytes must have arrived once and last.
  EXPECT_EQ(drained.substr(queued), "after");
}

TEST_F(FilesTest, FilelengthIsTheSizeAndLeavesThePosition) {
  write_file(host("Net/Data.Bin"), some_bytes(1000));
  int fd = dos::open("X:\\NET\\DATA.BIN", read_flags);
  ASSERT_GE(fd, 0);
  char head[10];
  ASSERT_EQ(dos::read(fd, head, 10), 10);
  EXPECT_EQ(dos::filelength(fd), 1000);
  char next;
  ASSERT_EQ(dos::read(fd, &next, 1), 1);
  // Ten bytes were read before filelength, so the next one is index 10; a size found by seeking
  // without going back would fail here.
  EXPECT_EQ(next, some_bytes(1000)[10]);
  dos::close(fd);
  EXPECT_EQ(dos::filelength(fd), -1);
  EXPECT_EQ(dos::filelength(-1), -1);
}

TEST_F(FilesTest, FilelengthCountsPastFourGigabytes) {
  int fd = dos::_creat("X:\\NET\\HUGE.BIN", 0);
  ASSERT_GE(fd, 0);
  // 5368709120 bytes. Cut to 32 bits it would read as 1073741824, so a narrow type on the way
  // shows. ftruncate makes the size without filling the disk.
  const long huge = 5L << 30;
  if (::ftruncate(fd, huge) != 0) {
    dos::close(fd);
    GTEST_SKIP() << "this file system takes no sparse file of 5 GiB";
  }
  EXPECT_EQ(dos::filelength(fd), huge);
  dos::close(fd);
}

TEST_F(FilesTest, AccessFindsFilesAndDirectoriesInAnyCase) {
  struct {
    const char* path;
    // 0 asks whether the path exists, 2 whether it may be written.
    int mode;
    int result;
  } const cases[] = {
      {"X:\\NET\\REPORT.TEXT", 0, 0}, {"x:\\net", 0, 0},       {"X:\\", 0, 0},
      {"X:", 0, 0},                   {"X:\\NOPE", 0, -1},     {"X:\\NET\\REPORT.TEXT\\X", 0, -1},
      {"Q:\\", 0, -1},                {"1:\\", 0, -1},         {"", 0, -1},
      {"X:\\NET\\REPORT.TEXT", 2, 0}, {"X:\\NET\\LOCKED", 2, -1}, {"X:\\NET\\LOCKED", 0, 0},
  };
  write_file(host("Net/Locked"), "");
  // With no write bit, mode 2 must fail even for root, whom the host's own access would let
  // through.
  ASSERT_EQ(::chmod(host("Net/Locked").c_str(), 0444), 0);
  for (const auto& c : cases) EXPECT_EQ(dos::access(c.path, c.mode), c.result) << c.path << " mode " << c.mode;
}

TEST_F(FilesTest, MkdirMakesOneDirectoryOnce) {
  EXPECT_EQ(dos::mkdir("X:\\net\\NewDir"), 0);
  EXPECT_TRUE(exists(host("Net/NewDir")));
  // The name differs only in case, so it has to match the directory just made instead of making a
  // second one.
  EXPECT_EQ(dos::mkdir("X:\\NET\\NEWDIR"), -1) << "it exists now";
  EXPECT_EQ(dos::mkdir("X:\\NET\\REPORT.TEXT"), -1);
  EXPECT_EQ(dos::mkdir("X:\\NOPE\\SUB"), -1);
  EXPECT_EQ(dos::mkdir("Q:\\TEMP"), -1);
  EXPECT_FALSE(exists(host("NOPE")));
}

TEST_F(FilesTest, FopenReadsRegularFilesOnly) {
  std::FILE* f = dos::fopen("X:\\NET\\REPORT.TEXT", "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
  EXPECT_STREQ(buf, "report");
  EXPECT_EQ(dos::fclose(f), 0);

  // "/dev/null" exists and can be opened but is no regular file. Each refusal must also leave a
  // reason in errno.
  for (const char* path : {"X:\\NET", "X:\\", "X:\\NOPE.TXT", "Q:\\REPORT.TEXT", "/dev/null"}) {
    errno = 0;
    EXPECT_EQ(dos::fopen(path, "r"), nullptr) << path;
    EXPECT_NE(errno, 0) << path;
  }
  EXPECT_EQ(dos::fclose(nullptr), EOF);
}

TEST_F(FilesTest, FopenForWritingRespectsTheReadOnlyAttribute) {
  ASSERT_EQ(::chmod(host("Net/Report.Text").c_str(), 0444), 0);
  // Mode "w" would cut the file on opening, so the content is compared at the end to show that the
  // refusal came first.
  EXPECT_EQ(dos::fopen("X:\\NET\\REPORT.TEXT", "w"), nullptr);
  EXPECT_EQ(dos::fopen("X:\\NET\\REPORT.TEXT", "r+"), nullptr);
  std::FILE* f = dos::fopen("X:\\NET\\REPORT.TEXT", "rt");
  ASSERT_NE(f, nullptr);
  dos::fclose(f);
  EXPECT_EQ(read_file(host("Net/Report.Text")), "report");
}

TEST_F(FilesTest, SameFileComparesTheFileNotTheName) {
  write_file(host("Net/Other.Txt"), "report");
  // A hard link is a second name for the same file, while Other.Txt has equal content but is a
  // file of its own.
  ASSERT_EQ(::link(host("Net/Report.Text").c_str(), host("Net/Link.Txt").c_str()), 0);
  int fd = dos::open("X:\\NET\\REPORT.TEXT", read_flags);
  ASSERT_GE(fd, 0);
  ScopedCwd cwd(root_.path());
  EXPECT_TRUE(dos::same_file(fd, "X:\\NET\\REPORT.TEXT"));
  EXPECT_TRUE(dos::same_file(fd, "x:/net/report.text"));
  EXPECT_TRUE(dos::same_file(fd, "X:\\NET\\LINK.TXT"));
  EXPECT_TRUE(dos::same_file(fd, "net\\REPORT.TEXT"));
  EXPECT_FALSE(dos::same_file(fd, "X:\\NET\\OTHER.TXT"));
  EXPECT_FALSE(dos::same_file(fd, "X:\\NET\\NOPE.TXT"));
  EXPECT_FALSE(dos::same_file(fd, "Q:\\NET\\REPORT.TEXT"));
  dos::close(fd);
  // A closed handle matches nothing, although the path still exists.
  EXPECT_FALSE(dos::same_file(fd, "X:\\NET\\REPORT.TEXT"));
}

}  // namespace

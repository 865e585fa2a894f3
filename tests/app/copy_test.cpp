// The copy between two open files: exact bytes for lengths around the block steps, the
// counts it shows on the way, a sparse source kept sparse, holes over an old file's
// bytes when it is written in place, and holes sent as zeros to what is not a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/bravel.h"

namespace {

// The counts copy_contents showed, in order.
std::vector<long> shown;
void record(long numxferred) { shown.push_back(numxferred); }

// A folder on a tmpfs, which keeps holes and can punch them, removed at the end.
class CopyContents : public testing::Test {
 protected:
  std::string dir;
  std::vector<char> buffer = std::vector<char>(transfer_buffer_size);

  void SetUp() override {
    char tmpl[] = "/dev/shm/bravel-copy-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    shown.clear();
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const char* name) const { return dir + "/" + name; }

  // Runs the copy from file src to file dst (made empty unless it exists) and returns
  // the bytes it reported.
  long copy(const char* src, const char* dst, bool in_place) {
    int fd1 = ::open(path(src).c_str(), O_RDONLY);
    int fd2 = ::open(path(dst).c_str(), O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd1, 0);
    EXPECT_GE(fd2, 0);
    long n = -1;
    EXPECT_EQ(copy_contents(fd1, fd2, in_place, buffer.data(), record, &n), copy_end::done);
    ::close(fd1);
    ::close(fd2);
    return n;
  }
};

std::string content(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

void put_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// data written at each offset of a file of the given length; the rest are holes.
void put_sparse(const std::string& path, long length, const std::vector<std::pair<long, std::string>>& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (const auto& [at, bytes] : data) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(::ftruncate(fd, length), 0);
  ::close(fd);
}

std::string get_file(const std::string& path) {
  std::string s;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "(missing)";
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) s.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

long allocated(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_blocks) * 512 : -1;
}

// Every count is a whole number of 32000-byte blocks but the last, which is the length;
// they only rise. An empty source shows none.
testing::AssertionResult counts_rise_in_blocks_to(long length) {
  if (length == 0) {
    if (shown.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "an empty copy showed " << shown.size() << " counts";
  }
  if (shown.empty() || shown.back() != length)
    return testing::AssertionFailure() << "last count " << (shown.empty() ? -1 : shown.back()) << ", not " << length;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i + 1 < shown.size() && shown[i] % 32000 != 0)
      return testing::AssertionFailure() << "count " << i << " is " << shown[i] << ", not a multiple of 32000";
    if (i > 0 && shown[i] <= shown[i - 1])
      return testing::AssertionFailure() << "count " << i << " is " << shown[i] << " after " << shown[i - 1];
  }
  return testing::AssertionSuccess();
}

TEST_F(CopyContents, CopiesEveryLengthAroundTheBlockSteps) {
  for (long n : {0L, 1L, 31999L, 32000L, 32001L, 1023999L, 1024000L, 1024001L, 3 * 1024000L + 32000L + 5,
                 7L * 1048576L + 3}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    shown.clear();
    const std::string bytes = content(static_cast<std::size_t>(n), static_cast<std::uint32_t>(n));
    put_file(path("SRC"), bytes);
    ::unlink(path("DST").c_str());
    EXPECT_EQ(copy("SRC", "DST", false), n);
    EXPECT_TRUE(get_file(path("DST")) == bytes) << "the copy differs";
    EXPECT_TRUE(counts_rise_in_blocks_to(n));
  }
}

// Blocks grow past 32000 bytes on a file system that answers quickly: a few MiB take far
// fewer blocks than 32000-byte ones would.
TEST_F(CopyContents, BlocksGrowToTheLargest) {
  const long n = 20 * 1024000L;
  put_file(path("SRC"), content(static_cast<std::size_t>(n), 7));
  EXPECT_EQ(copy("SRC", "DST", false), n);
  EXPECT_TRUE(counts_rise_in_blocks_to(n));
  bool largest = false;
  for (std::size_t i = 1; i < shown.size(); ++i) largest |= shown[i] - shown[i - 1] == 1024000;
  EXPECT_TRUE(largest) << shown.size() << " blocks for " << n << " bytes";
}

// Data across holes, ending in a hole: the copy is exact, takes no more room than the
// source, and the count still ends at the full length.
TEST_F(CopyContents, ASparseSourceMakesASparseCopy) {
  const long length = 40000000 + 123;
  put_sparse(path("SRC"), length,
             {{0, content(5000, 1)}, {3000000, content(70000, 2)}, {20000001, content(1, 3)},
              {31999 * 1000, content(64001, 4)}});
  ASSERT_LT(allocated(path("SRC")), 1000000) << "this file system does not keep holes";
  EXPECT_EQ(copy("SRC", "DST", false), length);
  EXPECT_TRUE(get_file(path("DST")) == get_file(path("SRC"))) << "the copy differs";
  EXPECT_LE(allocated(path("DST")), allocated(path("SRC")));
  EXPECT_TRUE(counts_rise_in_blocks_to(length));
}

// Written in place over a longer old file full of other bytes: where the source has
// holes the old bytes are gone (zeros, and holes again), and the file is cut to length.
TEST_F(CopyContents, InPlaceHolesClearTheOldBytes) {
  const long length = 9000000;
  put_sparse(path("SRC"), length, {{100000, content(40000, 5)}, {6000000, content(3, 6)}});
  put_file(path("DST"), std::string(12000000, 'A'));
  EXPECT_EQ(copy("SRC", "DST", true), length);
  EXPECT_TRUE(get_file(path("DST")) == get_file(path("SRC"))) << "old bytes are left in the copy";
  EXPECT_LT(allocated(path("DST")), 1000000) << "the holes were not punched";
  EXPECT_TRUE(counts_rise_in_blocks_to(length));
}

// In place over a longer file without holes: the new bytes, then the old tail cut off.
TEST_F(CopyContents, InPlaceOverALongerFileCutsItToTheCopy) {
  const std::string bytes = content(1024001, 8);
  put_file(path("SRC"), bytes);
  put_file(path("DST"), std::string(3000000, 'B'));
  EXPECT_EQ(copy("SRC", "DST", true), 1024001);
  EXPECT_TRUE(get_file(path("DST")) == bytes);
}

// A destination that is not a file (a pipe here) takes the holes as zeros.
TEST_F(CopyContents, HolesGoAsZerosToAPipe) {
  const long length = 5000000;
  put_sparse(path("SRC"), length, {{2000000, content(7, 9)}, {4999990, content(10, 10)}});
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(p[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
  });
  int fd1 = ::open(path("SRC").c_str(), O_RDONLY);
  ASSERT_GE(fd1, 0);
  long n = -1;
  EXPECT_EQ(copy_contents(fd1, p[1], false, buffer.data(), record, &n), copy_end::done);
  EXPECT_EQ(n, length);
  ::close(fd1);
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  EXPECT_TRUE(received == get_file(path("SRC"))) << received.size() << " bytes received";
  EXPECT_TRUE(counts_rise_in_blocks_to(length));
}

// A source that cannot be read and a destination that cannot be written end the copy
// with their own failure and the errno of the failing call; nothing is counted for a
// block that did not get through.
TEST_F(CopyContents, ReadAndWriteFailuresAreToldApart) {
  put_file(path("SRC"), content(100000, 11));
  put_file(path("DST"), "");
  struct Case {
    const char* what;
    int src_flags, dst_flags;
    copy_end end;
  } const cases[] = {{"source open for writing only", O_WRONLY, O_RDWR, copy_end::read_failed},
                     {"destination open for reading only", O_RDONLY, O_RDONLY, copy_end::write_failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    int fd1 = ::open(path("SRC").c_str(), c.src_flags);
    int fd2 = ::open(path("DST").c_str(), c.dst_flags);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    long n = -1;
    errno = 0;
    EXPECT_EQ(copy_contents(fd1, fd2, false, buffer.data(), record, &n), c.end);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(shown.empty());
    ::close(fd1);
    ::close(fd2);
  }
}

}  // namespace

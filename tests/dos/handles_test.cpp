// The handle table: a file of another drive is reached through the same services as a
// host file, by a handle that is never a host descriptor's, and host files are left to
// the host.
#include <fcntl.h>
#include <unistd.h>

// The host's open flags, before files.h takes their names (as files.h says).
namespace {
constexpr int host_rdwr = O_RDWR;
}  // namespace
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR

#include "platform/dos/handles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos.h"
#include "tests/dos/dos_fixture.h"

namespace {

// A file held in memory, as a drive other than the host's could hold one, that records
// what was asked of it.
struct memory_file final : dos::drive_file {
  std::string* bytes;
  std::string* log;
  long pos = 0;
  memory_file(std::string* b, std::string* l) : bytes(b), log(l) {}
  long read(void* buf, std::size_t n) override {
    std::size_t k = pos < static_cast<long>(bytes->size()) ? bytes->size() - static_cast<std::size_t>(pos) : 0;
    if (k > n) k = n;
    bytes->copy(static_cast<char*>(buf), k, static_cast<std::size_t>(pos));
    pos += static_cast<long>(k);
    return static_cast<long>(k);
  }
  long write(const void* buf, std::size_t n) override {
    bytes->replace(static_cast<std::size_t>(pos), n, static_cast<const char*>(buf), n);
    pos += static_cast<long>(n);
    return static_cast<long>(n);
  }
  long seek(long offset) override { return pos = offset; }
  long length() override { return static_cast<long>(bytes->size()); }
  int stat(struct stat* st) override {
    st->st_mode = S_IFREG | 0640;
    st->st_size = length();
    return 0;
  }
  int truncate(long size) override {
    bytes->resize(static_cast<std::size_t>(size));
    return 0;
  }
  bool regular() const override { return true; }
  unsigned write_piece() const override { return 4096; }
  int close() override {
    *log += "close ";
    return 0;
  }
  int finish(long long length) override {
    *log += "finish " + std::to_string(length) + " ";
    return 0;
  }
  void abandon() override { *log += "abandon "; }
};

int add(std::string& bytes, std::string& log) { return dos::add_drive_file(std::make_unique<memory_file>(&bytes, &log)); }

TEST(HandleTable, ServicesReachTheFileByItsHandle) {
  std::string bytes = "server bytes", log;
  int h = add(bytes, log);
  ASSERT_GE(h, 0);
  char buf[32] = {};
  EXPECT_EQ(dos::read(h, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "server");
  EXPECT_EQ(dos::filelength(h), 12);
  EXPECT_EQ(dos::seek_to(h, 7), 7);
  EXPECT_EQ(dos::write(h, "BYTES", 5), 5);
  EXPECT_EQ(bytes, "server BYTES");
  EXPECT_EQ(dos::chsize(h, 6), 0);
  EXPECT_EQ(bytes, "server");
  EXPECT_TRUE(dos::regular_file(h));
  struct stat st;
  ASSERT_EQ(dos::stat_handle(h, &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0640u);
  EXPECT_EQ(st.st_size, 6);
  EXPECT_EQ(dos::write_piece(h), 4096u);
  long start, end;
  EXPECT_EQ(dos::next_data(h, 2, &start, &end), -1);  // holes unknown: all data
  EXPECT_EQ(dos::punch_hole(h, 0, 1), -1);
  // Reading through the handle's own descriptor gets nothing: only the file moves bytes.
  EXPECT_EQ(::read(h, buf, 1), -1);
  EXPECT_EQ(dos::close(h), 0);
  EXPECT_EQ(log, "close ");
  EXPECT_EQ(dos::drive_file_of(h), nullptr);
}

TEST(HandleTable, HostDescriptorsAreLeftToTheHost) {
  dostest::TempDir dir;
  dostest::write_file(dir / "host.txt", "host");
  std::string bytes = "remote", log;
  int h = add(bytes, log);
  int fd = ::open((dir / "host.txt").c_str(), host_rdwr | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, h);
  EXPECT_EQ(dos::drive_file_of(fd), nullptr);
  EXPECT_EQ(dos::filelength(fd), 4);
  // Neither a clone nor the same file across the two kinds.
  EXPECT_EQ(dos::clone_file(fd, h), -1);
  EXPECT_EQ(dos::clone_file(h, fd), -1);
  EXPECT_FALSE(dos::same_file(h, (dir / "host.txt").c_str()));
  EXPECT_EQ(dos::close(fd), 0);
  EXPECT_EQ(dos::close(h), 0);
  EXPECT_EQ(bytes, "remote");
}

TEST(HandleTable, ADestinationFinishesOrAbandonsItselfAndAStreamClosesItsFile) {
  std::string bytes, log;
  dos::destination d;
  d.fd = add(bytes, log);
  ASSERT_EQ(dos::finish_destination(d, 42), 0);
  EXPECT_EQ(d.fd, -1);
  d.fd = add(bytes, log);
  errno = EIO;
  dos::abandon_destination(d);
  EXPECT_EQ(errno, EIO);  // the failure that led to it is still the one reported
  EXPECT_EQ(d.fd, -1);

  int h = add(bytes, log);
  std::FILE* stream = ::fdopen(h, "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(dos::filelength(::fileno(stream)), 0);
  dos::fclose(stream);
  EXPECT_EQ(log, "finish 42 abandon close ");
  EXPECT_EQ(dos::drive_file_of(h), nullptr);
}

}  // namespace

// blocklog: a file system of one file, "disk", standing for a disk image, that logs every
// write and every flush made to it in the order they arrive, with the bytes written, in
// the manner of dm-log-writes. A loop device on "disk" (losetup --direct-io=on, so that
// its writes reach this program as they are submitted, not through a page cache) is a
// disk whose history can be replayed to any point: every prefix of the log is a state
// the disk could have been in when the power went; after a flush, every write the file
// system had seen completed before it is on the disk, and the writes after it in any order
// and any subset. A second file, "marks", takes lines that are logged as marks among the
// writes (where a run started and ended).
//
//   blocklog IMAGE LOG MOUNTPOINT [-f] [-o allow_other ...]
//
// The log is a sequence of records: kind (u32), length (u32), offset (u64), all
// little-endian, then length bytes for a write or a mark. Kinds: 1 write, 2 flush,
// 3 mark, 4 zeroed range (a discard or write-zeroes, no bytes follow).
#define FUSE_USE_VERSION 35

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kWrite = 1, kFlush = 2, kMark = 3, kZero = 4;

struct state {
  int image = -1;
  int log = -1;
  off_t size = 0;
};

state the;

bool put_all(int fd, const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// One record; a log that cannot be written ends the program: a history with a gap in it
// would give states the disk was never in.
void record(std::uint32_t kind, std::uint64_t offset, const void* bytes, std::uint32_t length) {
  unsigned char head[16];
  for (int i = 0; i < 4; ++i) head[i] = static_cast<unsigned char>(kind >> (8 * i));
  std::uint32_t carried = bytes != nullptr ? length : (kind == kZero ? length : 0);
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<unsigned char>(carried >> (8 * i));
  for (int i = 0; i < 8; ++i) head[8 + i] = static_cast<unsigned char>(offset >> (8 * i));
  if (!put_all(the.log, head, sizeof head) || (bytes != nullptr && !put_all(the.log, bytes, length))) {
    std::perror("blocklog: the log");
    std::_Exit(3);
  }
}

bool is(const char* path, const char* name) { return std::strcmp(path, name) == 0; }

int do_getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (is(path, "/")) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (is(path, "/disk")) {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = the.size;
    st->st_blksize = 4096;
    st->st_blocks = the.size / 512;
    return 0;
  }
  if (is(path, "/marks")) {
    st->st_mode = S_IFREG | 0200;
    st->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (!is(path, "/")) return -ENOENT;
  for (const char* name : {".", "..", "disk", "marks"}) fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
  if (!is(path, "/disk") && !is(path, "/marks")) return -ENOENT;
  // Every request reaches this program, none is answered from a cache of the kernel's.
  fi->direct_io = 1;
  return 0;
}

int do_read(const char* path, char* buf, size_t n, off_t at, fuse_file_info*) {
  if (!is(path, "/disk")) return -EINVAL;
  ssize_t k = ::pread(the.image, buf, n, at);
  return k < 0 ? -errno : static_cast<int>(k);
}

int do_write(const char* path, const char* buf, size_t n, off_t at, fuse_file_info*) {
  if (is(path, "/marks")) {
    record(kMark, 0, buf, static_cast<std::uint32_t>(n));
    return static_cast<int>(n);
  }
  if (!is(path, "/disk")) return -EINVAL;
  if (at < 0 || at + static_cast<off_t>(n) > the.size) return -ENOSPC;
  ssize_t k = ::pwrite(the.image, buf, n, at);
  if (k < 0) return -errno;
  record(kWrite, static_cast<std::uint64_t>(at), buf, static_cast<std::uint32_t>(k));
  return static_cast<int>(k);
}

int do_fsync(const char* path, int, fuse_file_info*) {
  if (!is(path, "/disk")) return 0;
  if (::fdatasync(the.image) != 0) return -errno;
  record(kFlush, 0, nullptr, 0);
  return 0;
}

int do_fallocate(const char* path, int mode, off_t at, off_t n, fuse_file_info*) {
  if (!is(path, "/disk")) return -EINVAL;
  if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0) return 0;  // room only: a disk has it
  if (::fallocate(the.image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, n) != 0) return -errno;
  record(kZero, static_cast<std::uint64_t>(at), nullptr, static_cast<std::uint32_t>(n));
  return 0;
}

int do_truncate(const char*, off_t, fuse_file_info*) { return 0; }

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: blocklog IMAGE LOG MOUNTPOINT [fuse options]\n");
    return 2;
  }
  the.image = ::open(argv[1], O_RDWR | O_CLOEXEC);
  the.log = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  struct stat st;
  if (the.image < 0 || the.log < 0 || ::fstat(the.image, &st) != 0) {
    std::perror("blocklog");
    return 2;
  }
  the.size = st.st_size;
  fuse_operations ops{};
  ops.getattr = do_getattr;
  ops.readdir = do_readdir;
  ops.open = do_open;
  ops.read = do_read;
  ops.write = do_write;
  ops.fsync = do_fsync;
  ops.fallocate = do_fallocate;
  ops.truncate = do_truncate;
  // One request at a time: the log's order is the order the requests are served in.
  std::vector<char*> args{argv[0], argv[3], const_cast<char*>("-s")};
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}

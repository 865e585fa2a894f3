// Listing a host folder: one pass of getdents64 with a buffer large enough that a folder
// of 100,000 entries takes a few dozen calls, its names copied into one flat listing.
#include "platform/dos/host_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dos/walk.h"

namespace dos {

namespace {

// One buffer for every listing of the run: a static one costs no mapping and unmapping
// per folder, and only the pages the kernel has filled are ever touched (one for a small
// folder).
constexpr std::size_t buffer_size = 256 * 1024;
alignas(8) char buffer[buffer_size];

// The layout of a record that getdents64 fills: inode (8 bytes), offset (8), the record's
// length (2), the entry's type (1), then the name and its NUL.
constexpr std::size_t reclen_at = 16;
constexpr std::size_t name_at = 19;

// The folder's identity on the host: its device and inode numbers.
std::string key_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  std::string key(1, 'h');
  std::uint64_t numbers[2] = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
  return key;
}

bool list_folder(int fd, folder_listing& out) {
  unique_fd folder(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  for (;;) {
    ssize_t n = ::getdents64(folder.get(), buffer, buffer_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const char* record = buffer + at;
      unsigned short reclen;
      std::memcpy(&reclen, record + reclen_at, sizeof reclen);
      if (reclen <= name_at) return false;  // not a record: the kernel never gives one
      out.add(std::string_view(record + name_at, ::strnlen(record + name_at, reclen - name_at)));
      at += reclen;
    }
  }
}

}  // namespace

const folder_listing* host_listing(int fd) {
  std::string key = key_of(fd);
  if (key.empty()) return nullptr;
  return listing_of(key, [fd](folder_listing& out) { return list_folder(fd, out); });
}

void host_listing_added(int fd, std::string_view name) {
  std::string key = key_of(fd);
  if (key.empty()) return;
  if (folder_listing* known = known_listing(key)) known->add(name);
}

}  // namespace dos

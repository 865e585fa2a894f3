// A file open on a server drive (sftp_file.h).
#include "platform/dos/sftp_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/dos/sftp_interrupt.h"

namespace dos {

namespace {

int fail_with(int error) {
  errno = error;
  return -1;
}


}  // namespace

// An empty handle leaves the file not open, with neither reader nor writer started, until
// use_handle supplies one.
server_file::server_file(sftp_connection& c, std::string handle, const sftp::attrs& a, std::string path, bool writes)
    : c_(c), a_(a), path_(std::move(path)), writes_(writes) {
  if (!handle.empty()) use_handle(std::move(handle), writes);
}

// Reading under the earlier handle stops before handle_ is replaced; the new one starts at offset
// 0, whichever way it is used.
void server_file::use_handle(std::string handle, bool writes) {
  reader_.stop();
  handle_ = std::move(handle);
  writes_ = writes;
  open_ = true;
  if (writes_) {
    writer_.start(c_.session(), handle_, 0);
  } else {
    reader_.start(c_.session(), handle_, 0);
  }
}

// Only the reader is stopped here; the server's handle is given back by close().
server_file::~server_file() { reader_.stop(); }

long server_file::read(void* buf, std::size_t n) {
  if (writes_) return fail_with(EBADF);
  return after_wait(reader_.read(buf, n));
}

long server_file::write(const void* buf, std::size_t n) {
  if (!writes_) return fail_with(EBADF);
  return after_wait(writer_.write(buf, n));
}

long server_file::seek(long offset) {
  if (offset < 0) return fail_with(EINVAL);
  if (writes_) {
    writer_.seek(static_cast<std::uint64_t>(offset));
  } else {
    reader_.seek(static_cast<std::uint64_t>(offset));
  }
  return offset;
}

// A write that write() accepted can still be refused by the server, and that failure comes out
// here. A file open for reading has nothing to wait for.
int server_file::settle() { return writes_ ? after_wait(writer_.finish()) : 0; }

long server_file::length() {
  // What was written counts: the replies to every write come first.
  if (settle() != 0) return -1;
  sftp::attrs now;
  if (after_wait(c_.session().fstat(handle_, now)) != 0) return -1;
  // A size the server left out, or one too large for long, is an error: with a 32-bit long, 3 GiB
  // would otherwise turn negative.
  if ((now.flags & sftp::FILEXFER_ATTR_SIZE) == 0 || now.size > static_cast<std::uint64_t>(LONG_MAX)) {
    return fail_with(EIO);
  }
  return static_cast<long>(now.size);
}

// st is not cleared here, so the caller hands it in zeroed; owner and times are filled only when
// the server sent them.
int server_file::stat(struct stat* st) {
  if (settle() != 0) return -1;
  sftp::attrs now;
  if (after_wait(c_.session().fstat(handle_, now)) != 0) return -1;
  // What version 3 does not carry (device, inode, links) stays zero; a file has one name.
  st->st_mode = (now.flags & sftp::FILEXFER_ATTR_PERMISSIONS) != 0 ? now.permissions : a_.permissions;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(now.size);
  if ((now.flags & sftp::FILEXFER_ATTR_UIDGID) != 0) {
    st->st_uid = now.uid;
    st->st_gid = now.gid;
  }
  if ((now.flags & sftp::FILEXFER_ATTR_ACMODTIME) != 0) {
    st->st_mtim.tv_sec = now.mtime;
    st->st_atim.tv_sec = now.atime;
  }
  return 0;
}

int server_file::truncate(long size) {
  if (!writes_) return fail_with(EBADF);
  // A write still in flight could otherwise land after the cut and lengthen the file again.
  if (settle() != 0) return -1;
  sftp::attrs a;
  a.flags = sftp::FILEXFER_ATTR_SIZE;
  a.size = static_cast<std::uint64_t>(size);
  return after_wait(c_.session().fsetstat(handle_, a));
}

bool server_file::regular() const { return S_ISREG(a_.permissions); }

// A second call returns 0 and sends nothing. The handle is closed even when settling failed, and
// the first failure's errno is kept: ENOSPC from a write outlasts an EIO from the close.
int server_file::close() {
  if (!open_ || handle_.empty()) return 0;
  open_ = false;
  reader_.stop();
  int result = settle();
  const int error = errno;
  if (after_wait(c_.session().close(handle_)) != 0 && result == 0) return -1;
  errno = error;
  return result;
}

int server_file::finish(long long) {
  close();
  return fail_with(EBADF);
}

// Keeps the errno of the failure that led here, whatever the close does to it.
void server_file::abandon() {
  const int error = errno;
  close();
  errno = error;
}

server_file* server_file_of(int handle) { return dynamic_cast<server_file*>(drive_file_of(handle)); }

}  // namespace dos

// The requests of an SFTP connection that wait for their reply.
#include <cerrno>

#include "platform/dos/sftp_session.h"

namespace dos::sftp {

namespace {

// Returns -1 so that a caller can set errno and return in one statement.
int fail_with(int error) {
  errno = error;
  return -1;
}

// A folder's listing is held whole while it is searched. A server that never ends one
// (a broken or hostile one) must not fill the memory: past this many bytes, its names
// and 64 for each entry, the folder is taken as one that cannot be listed. A folder of
// a million entries of 40-byte names takes about 100 MiB.
constexpr std::size_t max_listing_bytes = std::size_t{128} << 20;
// With 40-byte names each entry counts as 104 bytes, so the limit is passed at about 1.29 million
// entries.
constexpr std::size_t listing_entry_bytes = 64;

}  // namespace

// Sends a request whose only field is one string, a path or a handle, and waits for the answer. 0
// means only that an answer came: it may be a STATUS with an error, which the caller must look at.
// The views in out point into reply_packet_ and are good until the next awaited reply replaces it.
int session::simple(std::uint8_t type, std::string_view path, reply& out) {
  if (broken_) return fail_with(EIO);
  std::uint32_t id;
  request r = begin(type, id);
  r.str(path);
  // Only completes the packet in the buffer and records the id; the bytes go out when await pumps
  // the connection.
  send(r, id, {pending::waited, type});
  if (await(id) != 0) return -1;
  out = reply_;
  return 0;
}

int session::extended(std::string_view name, int count, std::string_view a, std::string_view b, reply& out) {
  if (broken_) return fail_with(EIO);
  std::uint32_t id;
  request r = begin(FXP_EXTENDED, id);
  r.str(name);
  // count decides what is sent, not whether a or b is empty: an empty string would still put its
  // four length bytes in the packet.
  if (count > 0) r.str(a);
  if (count > 1) r.str(b);
  send(r, id, {pending::waited, FXP_EXTENDED});
  if (await(id) != 0) return -1;
  out = reply_;
  return 0;
}

int session::attrs_of(std::uint8_t type, std::string_view path, attrs& out) {
  reply r;
  if (simple(type, path, r) != 0) return -1;
  // fits lets no OK status through for these requests, so a STATUS here is an error and out stays
  // as it was.
  if (r.type == FXP_STATUS) return status_result(r);
  out = r.a;
  return 0;
}

int session::name_of(std::uint8_t type, std::string_view path, std::string& out) {
  reply r;
  if (simple(type, path, r) != 0) return -1;
  if (r.type == FXP_STATUS) return status_result(r);
  // fits has made sure that the reply holds exactly one name. It is copied because the view ends
  // with the next reply.
  out.assign(r.first_name);
  return 0;
}

int session::realpath(std::string_view path, std::string& out) { return name_of(FXP_REALPATH, path, out); }
int session::readlink(std::string_view path, std::string& out) { return name_of(FXP_READLINK, path, out); }
int session::stat(std::string_view path, attrs& out) { return attrs_of(FXP_STAT, path, out); }
int session::lstat(std::string_view path, attrs& out) { return attrs_of(FXP_LSTAT, path, out); }
int session::fstat(std::string_view handle, attrs& out) { return attrs_of(FXP_FSTAT, handle, out); }

int session::read_dir(std::string_view handle, std::vector<name_entry>& out, bool& ended) {
  reply r;
  if (simple(FXP_READDIR, handle, r) != 0) return -1;
  if (r.type == FXP_STATUS) {
    // The end of a folder comes as an EOF status, which is success here; any other status is an
    // error.
    ended = r.code == FX_EOF;
    return ended ? 0 : status_result(r);
  }
  // Each reply holds one name or more until the end: one of none is taken as the end,
  // or a broken server that sends only such replies would be asked for ever.
  if (r.count == 0) {
    ended = true;
    return 0;
  }
  std::size_t before = out.size();
  // reply_packet_ still holds this reply, as nothing has been awaited since.
  decode_names(reply_packet_.data(), reply_packet_.size(), out);
  // "." and ".." are no entries a path can name.
  for (std::size_t i = before; i < out.size();) {
    if (out[i].filename == "." || out[i].filename == "..") {
      // The next entry moves into place i, so i is not advanced.
      out.erase(out.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  return 0;
}

int session::list(std::string_view path, std::vector<name_entry>& out) {
  out.clear();
  reply r;
  if (simple(FXP_OPENDIR, path, r) != 0) return -1;
  if (r.type == FXP_STATUS) return status_result(r);
  // Copied out of the reply: the first read_dir replaces the packet r.data points into.
  std::string handle(r.data);
  int result = 0;
  int error = 0;
  std::size_t held = 0, counted = 0;
  for (bool ended = false; !ended;) {
    if (read_dir(handle, out, ended) != 0) {
      result = -1;
      // Saved because the close below may change errno.
      error = errno;
      break;
    }
    // counted keeps its place between replies, so each entry is added to held once.
    for (; counted < out.size(); ++counted) held += out[counted].filename.size() + listing_entry_bytes;
    if (held > max_listing_bytes) {
      result = -1;
      error = EOVERFLOW;
      break;
    }
  }
  // The handle is closed after a failed listing too, or it would stay open on the server. A
  // failure to close is reported only when the listing itself succeeded; otherwise the earlier
  // error stands.
  if (close(handle) != 0 && result == 0) return -1;
  if (result != 0) errno = error;
  return result;
}

int session::open(std::string_view path, std::uint32_t pflags, const attrs& a, std::string& handle) {
  if (broken_) return fail_with(EIO);
  std::uint32_t id;
  request r = begin(FXP_OPEN, id);
  r.str(path).u32(pflags).attributes(a);
  send(r, id, {pending::waited, FXP_OPEN});
  if (await(id) != 0) return -1;
  if (reply_.type == FXP_STATUS) return status_result(reply_);
  // Reached only with a HANDLE reply, so handle is unchanged when opening fails.
  handle.assign(reply_.data);
  return 0;
}

int session::close(std::string_view handle) {
  reply r;
  if (simple(FXP_CLOSE, handle, r) != 0) return -1;
  return status_result(r);
}

int session::mkdir(std::string_view path, const attrs& a) {
  if (broken_) return fail_with(EIO);
  std::uint32_t id;
  request r = begin(FXP_MKDIR, id);
  r.str(path).attributes(a);
  send(r, id, {pending::waited, FXP_MKDIR});
  if (await(id) != 0) return -1;
  return status_result(reply_);
}

int session::remove(std::string_view path) {
  reply r;
  if (simple(FXP_REMOVE, path, r) != 0) return -1;
  return status_result(r);
}

int session::rename(std::string_view from, std::string_view to) {
  if (broken_) return fail_with(EIO);
  std::uint32_t id;
  request r = begin(FXP_RENAME, id);
  r.str(from).str(to);
  send(r, id, {pending::waited, FXP_RENAME});
  if (await(id) != 0) return -1;
  return status_result(reply_);
}

int session::posix_rename(std::string_view from, std::string_view to) {
  // Checked before anything is sent; the errno is the one status_errno gives for an operation the
  // server does not support.
  if (!features_.posix_rename) return fail_with(EOPNOTSUPP);
  reply r;
  if (extended("posix-rename@openssh.com", 2, from, to, r) != 0) return -1;
  return status_result(r);
}

// Changes only the attributes named in a.flags, since request::attributes sends no others.
int session::fsetstat(std::string_view handle, const attrs& a) {
  if (broken_) return fail_with(EIO);
  std::uint32_t id;
  request r = begin(FXP_FSETSTAT, id);
  r.str(handle).attributes(a);
  send(r, id, {pending::waited, FXP_FSETSTAT});
  if (await(id) != 0) return -1;
  return status_result(reply_);
}

int session::statvfs(std::string_view path, vfs_figures& out) {
  if (!features_.statvfs) return fail_with(EOPNOTSUPP);
  reply r;
  if (extended("statvfs@openssh.com", 1, path, {}, r) != 0) return -1;
  if (r.type == FXP_STATUS) return status_result(r);
  if (!decode_vfs(r.data, out)) {
    // Ends the connection, so every later request fails with EIO at its broken_ check.
    fail("the server's statvfs reply is short");
    return fail_with(EIO);
  }
  return 0;
}

int session::fsync(std::string_view handle) {
  if (!features_.fsync) return fail_with(EOPNOTSUPP);
  reply r;
  if (extended("fsync@openssh.com", 1, handle, {}, r) != 0) return -1;
  // fits also lets an EXTENDED_REPLY through for an extended request; status_result turns one into
  // EIO, as only a status can report success here.
  return status_result(r);
}

}  // namespace dos::sftp

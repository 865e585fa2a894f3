// SFTP version 3 packets (sftp_packet.h says what is checked).
#include "platform/dos/sftp_packet.h"

#include <cerrno>
#include <cstring>

namespace dos::sftp {

namespace {

// The wire order is most significant byte first whatever the host's own order is: 258 is stored as
// 0, 0, 1, 2.
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// VERSION is left out, so a second version packet later in the session is malformed to
// decode_reply; the first goes to decode_version instead.
bool reply_type(std::uint8_t t) {
  return t == FXP_STATUS || t == FXP_HANDLE || t == FXP_DATA || t == FXP_NAME || t == FXP_ATTRS ||
         t == FXP_EXTENDED_REPLY;
}

// A NAME entry: filename, the long name (ls -l text, ignored) and attributes.
bool next_entry(fields& f, std::string_view& name, attrs& a) {
  name = f.str();
  // Read only to move past it: the attributes begin where the long name ends.
  f.str();
  a = f.attributes();
  return !f.failed();
}

}  // namespace

// ---- requests -------------------------------------------------------------------------

request::request(std::vector<std::uint8_t>& out, std::uint8_t type) : out_(out), start_(out.size()) {
  // Four bytes are kept free for the length, unknown until finish. start_ is an offset, not a
  // pointer, because out may already hold earlier requests and moves in memory as it grows.
  out_.resize(start_ + 4);
  out_.push_back(type);
}

request::request(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t id) : request(out, type) {
  u32(id);
}

request request::init(std::vector<std::uint8_t>& out) {
  request r(out, FXP_INIT);
  r.u32(protocol_version);
  return r;
}

request& request::u32(std::uint32_t v) {
  std::size_t at = out_.size();
  out_.resize(at + 4);
  put_be32(out_.data() + at, v);
  return *this;
}

request& request::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

request& request::bytes(const void* data, std::size_t n) {
  u32(static_cast<std::uint32_t>(n));
  std::size_t at = out_.size();
  out_.resize(at + n);
  // An empty view may have a null data pointer, which memcpy may not be given even for zero bytes.
  if (n != 0) std::memcpy(out_.data() + at, data, n);
  return *this;
}

request& request::str(std::string_view s) { return bytes(s.data(), s.size()); }

request& request::attributes(const attrs& a) {
  // The extended flag is cleared because no pairs follow: left set, it would make the server read
  // a pair count out of whatever comes next. The other fields must keep this order, since only the
  // flags tell the server which are present.
  std::uint32_t flags = a.flags & ~FILEXFER_ATTR_EXTENDED;
  u32(flags);
  if ((flags & FILEXFER_ATTR_SIZE) != 0) u64(a.size);
  if ((flags & FILEXFER_ATTR_UIDGID) != 0) u32(a.uid).u32(a.gid);
  if ((flags & FILEXFER_ATTR_PERMISSIONS) != 0) u32(a.permissions);
  if ((flags & FILEXFER_ATTR_ACMODTIME) != 0) u32(a.atime).u32(a.mtime);
  return *this;
}

void request::finish() { finish(0); }

void request::finish(std::size_t payload) {
  // The length leaves out its own four bytes: an INIT packet at the start of out takes 4 + 1 + 4 =
  // 9 bytes and gets 9 - 0 - 4 = 5. The end of out is taken as the end of this request, so it must
  // be finished before another is begun.
  put_be32(out_.data() + start_, static_cast<std::uint32_t>(out_.size() - start_ - 4 + payload));
}

// ---- replies --------------------------------------------------------------------------

bool fields::take(std::size_t n) {
  // Only checks; the caller moves p_ and left_ itself. A failure sticks, and left_ drops to 0 so
  // that at_end turns true and loops that run to the end of the packet stop.
  if (failed_ || n > left_) {
    failed_ = true;
    left_ = 0;
    return false;
  }
  return true;
}

std::uint8_t fields::u8() {
  if (!take(1)) return 0;
  std::uint8_t v = *p_;
  ++p_;
  --left_;
  return v;
}

std::uint32_t fields::u32() {
  if (!take(4)) return 0;
  std::uint32_t v = get_be32(p_);
  p_ += 4;
  left_ -= 4;
  return v;
}

std::uint64_t fields::u64() {
  // The high half is read in a statement of its own: with both reads in one expression, the
  // compiler could choose either to go first.
  std::uint64_t hi = u32();
  return hi << 32 | u32();
}

std::string_view fields::str() {
  std::uint32_t n = u32();
  // When the length itself could not be read, n is 0 and this still fails, because an earlier
  // failure is remembered. The view returned points into the packet; nothing is copied.
  if (!take(n)) return {};
  std::string_view s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  left_ -= n;
  return s;
}

attrs fields::attributes() {
  attrs a;
  // Fields whose flag is not set take no bytes in the packet and keep their zero.
  a.flags = u32();
  if ((a.flags & FILEXFER_ATTR_SIZE) != 0) a.size = u64();
  if ((a.flags & FILEXFER_ATTR_UIDGID) != 0) {
    a.uid = u32();
    a.gid = u32();
  }
  if ((a.flags & FILEXFER_ATTR_PERMISSIONS) != 0) a.permissions = u32();
  if ((a.flags & FILEXFER_ATTR_ACMODTIME) != 0) {
    a.atime = u32();
    a.mtime = u32();
  }
  if ((a.flags & FILEXFER_ATTR_EXTENDED) != 0) {
    // Each pair is at least 8 bytes, so a count past what is left fails at once rather
    // than looping four billion times.
    std::uint32_t count = u32();
    // Asking for one byte more than is left is sure to fail, which marks the packet bad and keeps
    // the loop from running. With 20 bytes left, a count of 2 goes on to the loop and 3 fails
    // here.
    if (count > left_ / 8) take(left_ + 1);
    for (std::uint32_t i = 0; i < count && !failed_; ++i) {
      str();
      str();
    }
  }
  return a;
}

std::uint32_t packet_length(const std::uint8_t* p) { return get_be32(p); }

bool decode_reply(const std::uint8_t* p, std::size_t n, reply& r) {
  fields f(p, n);
  r = reply{};
  r.type = f.u8();
  r.id = f.u32();
  if (f.failed() || !reply_type(r.type)) return false;
  switch (r.type) {
    case FXP_STATUS:
      r.code = f.u32();
      // The message and its language tag are in every version 3 reply, but a few old
      // servers end the packet after the code.
      if (!f.failed() && !f.at_end()) {
        r.message = f.str();
        if (!f.at_end()) f.str();
      }
      break;
    case FXP_HANDLE:
      r.data = f.str();
      if (r.data.size() > max_handle) return false;
      break;
    case FXP_DATA:
      r.data = f.str();
      break;
    case FXP_ATTRS:
      r.a = f.attributes();
      break;
    case FXP_NAME:
      r.count = f.u32();
      // Each entry takes at least 12 bytes: a count beyond that cannot be true.
      if (!f.failed() && r.count > n / 12) return false;
      // Every entry is walked though only the first is kept, so that decode_names can later rely
      // on the whole list being well formed.
      for (std::uint32_t i = 0; i < r.count; ++i) {
        std::string_view name;
        attrs a;
        if (!next_entry(f, name, a)) return false;
        if (i == 0) {
          r.first_name = name;
          r.a = a;
        }
      }
      break;
    case FXP_EXTENDED_REPLY:
      // Skips the type byte and the four of the id. Both were read without failure above, so n is
      // at least 5 here.
      r.data = std::string_view(reinterpret_cast<const char*>(p) + 5, n - 5);
      break;
  }
  return !f.failed();
}

// The count is not checked again here: decode_reply has already bounded it. Names are copied into
// strings, so the entries outlive the packet.
void decode_names(const std::uint8_t* p, std::size_t n, std::vector<name_entry>& out) {
  fields f(p, n);
  f.u8();
  f.u32();
  std::uint32_t count = f.u32();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view name;
    attrs a;
    if (!next_entry(f, name, a)) return;
    out.push_back({std::string(name), a});
  }
}

bool decode_version(const std::uint8_t* p, std::size_t n, std::uint32_t& version, std::vector<extension>& out) {
  fields f(p, n);
  if (f.u8() != FXP_VERSION) return false;
  version = f.u32();
  // Pairs run to the end of the packet without a count. A name with no data after it fails the
  // packet, but pairs read before it stay in out.
  while (!f.failed() && !f.at_end()) {
    std::string_view name = f.str();
    std::string_view data = f.str();
    if (!f.failed()) out.push_back({std::string(name), std::string(data)});
  }
  return !f.failed();
}

// Eleven fields of 8 bytes: 88 bytes are needed and further ones are ignored. When the data is
// short, v has still been overwritten, with zeros from the first missing field on.
bool decode_vfs(std::string_view data, vfs_figures& v) {
  fields f(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  for (std::uint64_t* field : {&v.bsize, &v.frsize, &v.blocks, &v.bfree, &v.bavail, &v.files, &v.ffree, &v.favail,
                               &v.fsid, &v.flag, &v.namemax}) {
    *field = f.u64();
  }
  return !f.failed();
}

bool decode_limits(std::string_view data, server_limits& l) {
  fields f(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  l.packet = f.u64();
  l.read = f.u64();
  l.write = f.u64();
  l.handles = f.u64();
  return !f.failed();
}

// End of file has an errno of its own, so a caller can tell it from a failure. Codes above 8 are
// not version 3's and are matched by number.
int status_errno(std::uint32_t code) {
  switch (code) {
    case FX_OK:
      return 0;
    case FX_EOF:
      return ENODATA;
    case FX_NO_SUCH_FILE:
    case 10:  // NO_SUCH_PATH
      return ENOENT;
    case FX_PERMISSION_DENIED:
      return EACCES;
    case FX_NO_CONNECTION:
      return ENOTCONN;
    case FX_CONNECTION_LOST:
      return ECONNRESET;
    case FX_OP_UNSUPPORTED:
      return EOPNOTSUPP;
    case 9:  // INVALID_HANDLE
      return EBADF;
    case 11:  // FILE_ALREADY_EXISTS
      return EEXIST;
    case 12:  // WRITE_PROTECT
      return EROFS;
    case 14:  // NO_SPACE_ON_FILESYSTEM
      return ENOSPC;
    case 15:  // QUOTA_EXCEEDED
      return EDQUOT;
    case 18:  // DIR_NOT_EMPTY
      return ENOTEMPTY;
    case 19:  // NOT_A_DIRECTORY
      return ENOTDIR;
    case 21:  // LINK_LOOP
      return ELOOP;
    case 24:  // FILE_IS_A_DIRECTORY
      return EISDIR;
    default:  // FAILURE, BAD_MESSAGE and whatever else a server may say
      return EIO;
  }
}

}  // namespace dos::sftp

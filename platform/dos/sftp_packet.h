// SFTP version 3 packets: requests encoded into a byte buffer, replies decoded from one.
//
// Nothing here trusts the server. A reply is decoded only when every field it claims lies
// inside the packet, and a packet that is short, too long or of a kind the request could
// not have brought is rejected as a whole: the caller then ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos::sftp {

// Packet types.
enum : std::uint8_t {
  FXP_INIT = 1,
  FXP_VERSION = 2,
  FXP_OPEN = 3,
  FXP_CLOSE = 4,
  FXP_READ = 5,
  FXP_WRITE = 6,
  FXP_LSTAT = 7,
  FXP_FSTAT = 8,
  FXP_SETSTAT = 9,
  FXP_FSETSTAT = 10,
  FXP_OPENDIR = 11,
  FXP_READDIR = 12,
  FXP_REMOVE = 13,
  FXP_MKDIR = 14,
  FXP_RMDIR = 15,
  FXP_REALPATH = 16,
  FXP_STAT = 17,
  FXP_RENAME = 18,
  FXP_READLINK = 19,
  FXP_STATUS = 101,
  FXP_HANDLE = 102,
  FXP_DATA = 103,
  FXP_NAME = 104,
  FXP_ATTRS = 105,
  FXP_EXTENDED = 200,
  FXP_EXTENDED_REPLY = 201,
};

// Status codes of version 3 (and the ones later versions added, which some servers send).
enum : std::uint32_t {
  FX_OK = 0,
  FX_EOF = 1,
  FX_NO_SUCH_FILE = 2,
  FX_PERMISSION_DENIED = 3,
  FX_FAILURE = 4,
  FX_BAD_MESSAGE = 5,
  FX_NO_CONNECTION = 6,
  FX_CONNECTION_LOST = 7,
  FX_OP_UNSUPPORTED = 8,
};

// Open flags.
enum : std::uint32_t {
  FXF_READ = 0x01,
  FXF_WRITE = 0x02,
  FXF_APPEND = 0x04,
  FXF_CREAT = 0x08,
  FXF_TRUNC = 0x10,
  FXF_EXCL = 0x20,
};

// Attribute flags.
enum : std::uint32_t {
  FILEXFER_ATTR_SIZE = 0x01,
  FILEXFER_ATTR_UIDGID = 0x02,
  FILEXFER_ATTR_PERMISSIONS = 0x04,
  FILEXFER_ATTR_ACMODTIME = 0x08,
  FILEXFER_ATTR_EXTENDED = 0x80000000u,
};

// The version this client speaks, and the largest packet it takes from a server: far
// above what any request it sends can bring back (OpenSSH's server sends at most 256 KiB).
constexpr std::uint32_t protocol_version = 3;
constexpr std::uint32_t max_packet = 1024 * 1024;
// A handle longer than this is no handle (version 3 allows 256 bytes).
constexpr std::size_t max_handle = 256;

// A file's attributes; only the fields named in flags mean anything. Extended attribute
// pairs are skipped when read and never sent.
struct attrs {
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::uint32_t uid = 0, gid = 0;
  std::uint32_t permissions = 0;  // st_mode: type and permission bits
  std::uint32_t atime = 0, mtime = 0;
};

// One entry of a NAME reply.
struct name_entry {
  std::string filename;
  attrs a;
};

// statvfs@openssh.com: the fields of statvfs(3), in its order.
struct vfs_figures {
  std::uint64_t bsize = 0, frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0, favail = 0,
                fsid = 0, flag = 0, namemax = 0;
};

// ---- requests -------------------------------------------------------------------------

// Appends one request to out: the length and type are written by start, the fields by the
// put_* calls, and finish fills in the length. Nothing is sent from here.
class request {
 public:
  request(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t id);
  // The INIT packet has a version where every other request has its id.
  static request init(std::vector<std::uint8_t>& out);
  request& u32(std::uint32_t v);
  request& u64(std::uint64_t v);
  request& str(std::string_view s);
  request& bytes(const void* data, std::size_t n);  // a string whose bytes are data
  request& attributes(const attrs& a);
  // Fills in the length; the packet is then complete in out.
  void finish();
  // Fills in the length of a packet whose last payload bytes follow outside out: the
  // length field counts them too.
  void finish(std::size_t payload);

 private:
  request(std::vector<std::uint8_t>& out, std::uint8_t type);
  std::vector<std::uint8_t>& out_;
  std::size_t start_;
};

// ---- replies --------------------------------------------------------------------------

// Reads the fields of one packet in order; any field that would reach past the end sets
// failed and reads as zero or empty from then on.
class fields {
 public:
  fields(const std::uint8_t* p, std::size_t n) : p_(p), left_(n) {}
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string_view str();
  attrs attributes();
  bool failed() const { return failed_; }
  bool at_end() const { return left_ == 0; }

 private:
  bool take(std::size_t n);
  const std::uint8_t* p_;
  std::size_t left_;
  bool failed_ = false;
};

// A decoded reply. The views point into the packet it came from and live as long as it.
struct reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  // STATUS
  std::uint32_t code = 0;
  std::string_view message;
  // HANDLE: the handle; DATA: the bytes; EXTENDED_REPLY: what follows the id
  std::string_view data;
  // ATTRS; NAME: the first entry's
  attrs a;
  // NAME: the count, and the first entry's name (REALPATH, READLINK); READDIR takes all
  // entries through decode_names
  std::uint32_t count = 0;
  std::string_view first_name;
};

// The length of the packet whose first four bytes are at p: the byte count that follows
// them. A packet is whole once 4 + that many bytes are in.
std::uint32_t packet_length(const std::uint8_t* p);

// Decodes a packet (what follows its length field) into r. False when it is malformed:
// empty, of no reply type, a field past its end, bytes left over, or a handle longer
// than a handle may be. A NAME packet is checked whole, every entry.
bool decode_reply(const std::uint8_t* p, std::size_t n, reply& r);

// The entries of a NAME packet that decode_reply accepted, appended to out.
void decode_names(const std::uint8_t* p, std::size_t n, std::vector<name_entry>& out);

// The VERSION packet: the server's version and its extensions (name, data). False when
// the packet is malformed.
struct extension {
  std::string name, data;
};
bool decode_version(const std::uint8_t* p, std::size_t n, std::uint32_t& version, std::vector<extension>& out);

// The figures of a statvfs@openssh.com reply (its data after the id); false when short.
bool decode_vfs(std::string_view data, vfs_figures& out);

// limits@openssh.com: max packet, read and write lengths and open handles; false when short.
struct server_limits {
  std::uint64_t packet = 0, read = 0, write = 0, handles = 0;
};
bool decode_limits(std::string_view data, server_limits& out);

// The errno value a status code stands for (EIO for a code of no known meaning).
int status_errno(std::uint32_t code);

}  // namespace dos::sftp

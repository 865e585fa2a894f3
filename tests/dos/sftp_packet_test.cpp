// SFTP packets: requests as the bytes a server reads, and replies that are checked whole.
#include "platform/dos/sftp_packet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
namespace sftp = dos::sftp;

// Big-endian, the byte order of SFTP integers: 0x01020304 gives {1, 2, 3, 4}. Written out by hand,
// so that the replies don't depend on the encoder under test.
bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// A reply's body (what follows the length) built field by field.
struct body {
  // Has no length in front, since decode_reply takes the size as an argument of its own.
  bytes b;
  // Returns the body itself, as the other appenders do, so that a packet reads as one chain in
  // wire order.
  body& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  body& u32(std::uint32_t v) {
    bytes x = be32(v);
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  // High half first: 1234567890123 goes out as 0x0000011F, then 0x71FB04CB.
  body& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
  // The length goes first and no terminator follows, so str("") is four zero bytes and a string
  // may hold any byte.
  body& str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// After a success r may view x's bytes, so x has to be a named object wherever r is read
// afterwards.
bool decodes(const body& x, sftp::reply& r) { return sftp::decode_reply(x.b.data(), x.b.size(), r); }

TEST(SftpPacket, RequestsAreLengthTypeIdAndFields) {
  bytes out;
  sftp::request::init(out).finish();
  // INIT has no id: the length 5 covers the type (1) and the version (3) in four bytes.
  EXPECT_EQ(out, (bytes{0, 0, 0, 5, 1, 0, 0, 0, 3}));

  out.clear();
  sftp::attrs a;
  a.flags = sftp::FILEXFER_ATTR_PERMISSIONS | sftp::FILEXFER_ATTR_SIZE | sftp::FILEXFER_ATTR_EXTENDED;
  a.size = 0x0102030405060708ull;
  a.permissions = 0600;
  sftp::request r(out, sftp::FXP_OPEN, 7);
  r.str("/a").u32(sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL).attributes(a);
  r.finish();
  // The extended bit is never sent: this client has no pairs to send with it.
  const bytes want = {0, 0, 0, 31, 3, 0, 0, 0, 7, 0, 0, 0, 2, '/', 'a', 0, 0, 0, 0x2a, 0, 0, 0, 5,
                      1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 1, 0x80};
  // Length 31 is type 1, id 4, path 4 + 2, open flags 4, attribute flags 4, size 8 and permissions
  // 4. The open flags 0x2a are 2 | 8 | 0x20; the attribute flags 5 are size and permissions; 0600
  // is 0x180.
  EXPECT_EQ(out, want);
  EXPECT_EQ(sftp::packet_length(out.data()), out.size() - 4);

  // Two requests in one buffer, each with its own length.
  std::size_t first = out.size();
  // Appended without clearing: finish must put the length where this request starts (offset 35),
  // not at the front of the buffer.
  sftp::request w(out, sftp::FXP_WRITE, 8);
  w.str("h").u64(5).bytes("xyz", 3);
  w.finish();
  EXPECT_EQ(sftp::packet_length(out.data() + first), out.size() - first - 4);
}

TEST(SftpPacket, RepliesOfEveryKindDecode) {
  // The reply's views point into its packet, which must outlive them.
  sftp::reply r;
  const body status = body().u8(sftp::FXP_STATUS).u32(9).u32(sftp::FX_NO_SUCH_FILE).str("No such file").str("");
  ASSERT_TRUE(decodes(status, r));
  EXPECT_EQ(r.id, 9u);
  EXPECT_EQ(r.code, sftp::FX_NO_SUCH_FILE);
  EXPECT_EQ(r.message, "No such file");
  // A few old servers end a status after its code.
  const body bare_status = body().u8(sftp::FXP_STATUS).u32(1).u32(sftp::FX_OK);
  ASSERT_TRUE(decodes(bare_status, r));

  const body handle = body().u8(sftp::FXP_HANDLE).u32(2).str("\x01\x02");
  ASSERT_TRUE(decodes(handle, r));
  EXPECT_EQ(r.data, std::string("\x01\x02"));
  const body data = body().u8(sftp::FXP_DATA).u32(3).str("hello");
  ASSERT_TRUE(decodes(data, r));
  EXPECT_EQ(r.data, "hello");

  // The flags 0x8000000f announce size, owner ids, permissions, times and extended pairs, in that
  // order on the wire. Of the times, 11 is the access time and 22 the modification time. The one
  // pair at the end has to be stepped over for the reply to be whole.
  const body attrs = body()
                         .u8(sftp::FXP_ATTRS)
                         .u32(4)
                         .u32(0x8000000f)
                         .u64(1234567890123ull)
                         .u32(1000)
                         .u32(100)
                         .u32(0100644)
                         .u32(11)
                         .u32(22)
                         .u32(1)
                         .str("acl@x")
                         .str("data");
  ASSERT_TRUE(decodes(attrs, r));
  EXPECT_EQ(r.a.size, 1234567890123ull);
  EXPECT_EQ(r.a.uid, 1000u);
  EXPECT_EQ(r.a.gid, 100u);
  EXPECT_EQ(r.a.permissions, 0100644u);
  EXPECT_EQ(r.a.mtime, 22u);

  // Each entry is a name, a long name and attributes, here with permissions alone (flag 0x4).
  // decode_reply gives the count and the first name; decode_names goes through the same packet for
  // the full list.
  body names = body().u8(sftp::FXP_NAME).u32(5).u32(3);
  for (const char* n : {".", "a.txt", "B"}) names.str(n).str(std::string("-rw-r--r-- 1 x ") + n).u32(0x4).u32(0100600);
  ASSERT_TRUE(decodes(names, r));
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(r.first_name, ".");
  std::vector<sftp::name_entry> entries;
  sftp::decode_names(names.b.data(), names.b.size(), entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].filename, "a.txt");
  EXPECT_EQ(entries[2].a.permissions, 0100600u);

  // Eleven 64-bit figures of 1000 to 11000, so a value tells its position: frsize is the second,
  // bavail the fifth, namemax the last. They fill 88 bytes, and 87 are refused.
  body vfs = body().u8(sftp::FXP_EXTENDED_REPLY).u32(6);
  for (std::uint64_t v = 1; v <= 11; ++v) vfs.u64(v * 1000);
  ASSERT_TRUE(decodes(vfs, r));
  sftp::vfs_figures f;
  ASSERT_TRUE(sftp::decode_vfs(r.data, f));
  EXPECT_EQ(f.frsize, 2000u);
  EXPECT_EQ(f.bavail, 5000u);
  EXPECT_EQ(f.namemax, 11000u);
  EXPECT_FALSE(sftp::decode_vfs(r.data.substr(0, 87), f));

  // The first figure differs from the second, which shows that the read limit is taken from the
  // second place.
  body limits = body().u8(sftp::FXP_EXTENDED_REPLY).u32(7).u64(262144).u64(261120).u64(261120).u64(100);
  ASSERT_TRUE(decodes(limits, r));
  sftp::server_limits l;
  ASSERT_TRUE(sftp::decode_limits(r.data, l));
  EXPECT_EQ(l.read, 261120u);
  EXPECT_EQ(l.handles, 100u);
}

TEST(SftpPacket, MalformedRepliesAreRefused) {
  struct bad_case {
    const char* what;
    body b;
  };
  // Each body breaks one rule. Counts and lengths must be held against the bytes that remain:
  // 0xFFFFFFFF added to a 32-bit position would wrap round and seem to fit. The 257-byte handle is
  // complete, and refused for its size alone.
  const bad_case cases[] = {
      {"empty", body()},
      {"no id", body().u8(sftp::FXP_STATUS).u8(0)},
      {"a request's type", body().u8(sftp::FXP_OPEN).u32(1).str("x")},
      {"an unknown type", body().u8(0xEE).u32(1)},
      {"status without its code", body().u8(sftp::FXP_STATUS).u32(1).u8(0)},
      {"status message past the end", body().u8(sftp::FXP_STATUS).u32(1).u32(2).u32(100).u8('x')},
      {"data past the end", body().u8(sftp::FXP_DATA).u32(1).u32(10).u8('x')},
      {"data length near 4 GiB", body().u8(sftp::FXP_DATA).u32(1).u32(0xFFFFFFFF)},
      {"handle past 256 bytes", body().u8(sftp::FXP_HANDLE).u32(1).str(std::string(257, 'h'))},
      {"attrs size cut", body().u8(sftp::FXP_ATTRS).u32(1).u32(1).u32(0)},
      {"attrs extended count huge", body().u8(sftp::FXP_ATTRS).u32(1).u32(0x80000000).u32(0x7FFFFFFF)},
      {"attrs extended pair cut", body().u8(sftp::FXP_ATTRS).u32(1).u32(0x80000000).u32(1).str("a")},
      {"name count beyond the packet", body().u8(sftp::FXP_NAME).u32(1).u32(1000000).str("a").str("b").u32(0)},
      {"name entry cut", body().u8(sftp::FXP_NAME).u32(1).u32(2).str("a").str("b").u32(0).str("c")},
  };
  for (const bad_case& c : cases) {
    // A fresh reply for each case, so nothing decoded earlier carries over.
    sftp::reply r;
    EXPECT_FALSE(decodes(c.b, r)) << c.what;
  }
  std::uint32_t version;
  std::vector<sftp::extension> ext;
  // VERSION has no id: the version follows the type, then pairs of name and data. This pair's data
  // claims 5 bytes and none follow.
  body v = body().u8(sftp::FXP_VERSION).u32(3).str("posix-rename@openssh.com").u32(5);
  EXPECT_FALSE(sftp::decode_version(v.b.data(), v.b.size(), version, ext));
  body good = body().u8(sftp::FXP_VERSION).u32(3).str("statvfs@openssh.com").str("2");
  ASSERT_TRUE(sftp::decode_version(good.b.data(), good.b.size(), version, ext));
  EXPECT_EQ(version, 3u);
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0].data, "2");
}

TEST(SftpPacket, StatusCodesBecomeErrnoValues) {
  // End of file has a value of its own, apart from the EIO of a failure. A code without a mapping,
  // such as 4711, becomes EIO too, so that it can't pass for success (0).
  const std::pair<std::uint32_t, int> cases[] = {
      {sftp::FX_OK, 0},           {sftp::FX_EOF, ENODATA},          {sftp::FX_NO_SUCH_FILE, ENOENT},
      {sftp::FX_PERMISSION_DENIED, EACCES}, {sftp::FX_FAILURE, EIO}, {sftp::FX_BAD_MESSAGE, EIO},
      {sftp::FX_NO_CONNECTION, ENOTCONN}, {sftp::FX_CONNECTION_LOST, ECONNRESET},
      {sftp::FX_OP_UNSUPPORTED, EOPNOTSUPP}, {11, EEXIST}, {14, ENOSPC}, {15, EDQUOT}, {4711, EIO},
  };
  for (auto [code, err] : cases) EXPECT_EQ(sftp::status_errno(code), err) << code;
}

}  // namespace

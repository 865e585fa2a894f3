// An SFTP connection to a peer played by the test itself, for what a server may do that
// OpenSSH's does not: answer requests out of the order they were sent in, list a folder
// without end, or answer a listing with nothing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/sftp_packet.h"
#include "platform/dos/sftp_session.h"

namespace {

namespace sftp = dos::sftp;

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends a whole packet: its length, then body.
void packet(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body) {
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

void status(std::vector<std::uint8_t>& out, std::uint32_t id, std::uint32_t code) {
  std::vector<std::uint8_t> b{sftp::FXP_STATUS};
  put32(b, id);
  put32(b, code);
  put32(b, 0);  // message
  put32(b, 0);  // language
  packet(out, b);
}

// What the peer's folder listings hold before their end: twice what a client keeps, in
// names of 60,000 bytes, eight to a reply.
constexpr std::size_t listed_bytes = std::size_t{256} << 20;
constexpr std::size_t listed_name = 60000;

// The folder "/empty" lists this many empty replies (a NAME of no entry) before its end;
// the READDIR requests for it are counted.
constexpr unsigned empty_replies = 100000;
std::atomic<unsigned> empty_readdirs{0};

// The peer: speaks version 3 with no extensions; fails the first WRITE at once and holds
// the replies to the others back until a CLOSE comes, which it answers first; every STAT
// gets empty attributes; a folder (any OPENDIR but "/empty") lists listed_bytes of names
// before its end. Ends at the end of its input.
void play_peer(int in, int out) {
  std::vector<std::uint8_t> got;
  std::vector<std::uint32_t> held;
  bool failed_one = false;
  std::size_t listed = 0;
  unsigned long names = 0;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got.insert(got.end(), buf, buf + n);
    std::size_t at = 0;
    std::vector<std::uint8_t> reply;
    while (got.size() - at >= 4 && got.size() - at >= 4 + std::size_t{be32(got.data() + at)}) {
      const std::uint8_t* p = got.data() + at + 4;
      const std::uint8_t type = p[0];
      const std::uint32_t id = be32(p + 1);  // INIT: the version
      at += 4 + std::size_t{be32(got.data() + at)};
      if (type == sftp::FXP_INIT) {
        std::vector<std::uint8_t> b{sftp::FXP_VERSION};
        put32(b, 3);
        packet(reply, b);
      } else if (type == sftp::FXP_WRITE) {
        if (!failed_one) {
          status(reply, id, sftp::FX_FAILURE);
          failed_one = true;
        } else {
          held.push_back(id);
        }
      } else if (type == sftp::FXP_CLOSE) {
        status(reply, id, sftp::FX_OK);
        for (std::uint32_t w : held) status(reply, w, sftp::FX_OK);
        held.clear();
      } else if (type == sftp::FXP_OPENDIR) {
        const bool empty = std::string(reinterpret_cast<const char*>(p + 9), be32(p + 5)) == "/empty";
        std::vector<std::uint8_t> b{sftp::FXP_HANDLE};
        put32(b, id);
        put32(b, 1);
        b.push_back(empty ? 'e' : 'd');
        packet(reply, b);
        listed = 0;
      } else if (type == sftp::FXP_READDIR && p[9] == 'e') {
        if (++empty_readdirs > empty_replies) {
          status(reply, id, sftp::FX_EOF);
        } else {
          std::vector<std::uint8_t> b{sftp::FXP_NAME};
          put32(b, id);
          put32(b, 0);
          packet(reply, b);
        }
      } else if (type == sftp::FXP_READDIR && listed >= listed_bytes) {
        status(reply, id, sftp::FX_EOF);
      } else if (type == sftp::FXP_READDIR) {
        std::vector<std::uint8_t> b{sftp::FXP_NAME};
        put32(b, id);
        put32(b, 8);
        for (int i = 0; i < 8; ++i) {
          std::string name = std::to_string(++names);
          name.resize(listed_name, 'x');
          put32(b, static_cast<std::uint32_t>(name.size()));
          b.insert(b.end(), name.begin(), name.end());
          put32(b, 0);  // the long name
          put32(b, 0);  // no attributes
          listed += name.size();
        }
        packet(reply, b);
      } else if (type == sftp::FXP_STAT) {
        std::vector<std::uint8_t> b{sftp::FXP_ATTRS};
        put32(b, id);
        put32(b, 0);  // no attributes
        packet(reply, b);
      } else {
        status(reply, id, sftp::FX_OP_UNSUPPORTED);
      }
    }
    got.erase(got.begin(), got.begin() + static_cast<long>(at));
    if (!reply.empty() && !write_all(out, reply)) return;
  }
}

class SftpPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    int to[2], from[2];
    ASSERT_EQ(::pipe2(to, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from, O_CLOEXEC), 0);
    peer_ = std::thread(play_peer, to[0], from[1]);
    peer_in_ = to[0];
    peer_out_ = from[1];
    ::fcntl(to[1], F_SETFL, O_NONBLOCK);
    ::fcntl(from[0], F_SETFL, O_NONBLOCK);
    dos::ssh_link link;
    link.to_server = to[1];
    link.from_server = from[0];
    ASSERT_TRUE(s_.start(link)) << s_.reason();
  }
  void TearDown() override {
    s_.end(0);  // closes the session's ends: the peer sees the end of its input
    if (peer_.joinable()) peer_.join();
    ::close(peer_in_);
    ::close(peer_out_);
  }

  sftp::session s_;
  std::thread peer_;
  int peer_in_ = -1, peer_out_ = -1;
};

// A writer that has seen a failure and is gone while its other writes are still on their
// way: their replies, coming after a later request's, find nobody and harm nothing.
TEST_F(SftpPeer, RepliesToAGoneWritersRequestsAreDropped) {
  auto w = std::make_unique<sftp::writer>();
  w->start(s_, "h", 0);
  // Without limits@openssh.com a write request carries 32 KiB: three of them.
  const std::string bytes(3 * 32768, 'x');
  ASSERT_EQ(w->write(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  errno = 0;
  EXPECT_EQ(w->finish(), -1);
  EXPECT_EQ(errno, EIO);
  w.reset();
  EXPECT_EQ(s_.close("h"), 0);
  sftp::attrs a;
  EXPECT_EQ(s_.stat("/x", a), 0);
  EXPECT_TRUE(s_.usable()) << s_.reason();
}

// A folder whose listing does not end where a real one would (a broken or hostile
// server) is given up as one that cannot be listed, long before the memory fills up;
// the connection stays usable.
TEST_F(SftpPeer, AListingTooLargeToHoldIsRefused) {
  std::vector<sftp::name_entry> entries;
  errno = 0;
  EXPECT_EQ(s_.list("/d", entries), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  std::size_t held = 0;
  for (const sftp::name_entry& e : entries) held += e.filename.size();
  EXPECT_LT(held, listed_bytes);
  EXPECT_TRUE(s_.usable()) << s_.reason();
  sftp::attrs a;
  EXPECT_EQ(s_.stat("/x", a), 0);
}

// A server sends one or more names for each READDIR, or the end: a reply of none is
// taken as the end, so that a broken server that sends nothing else is not asked again
// for ever.
TEST_F(SftpPeer, AListingReplyOfNoEntryEndsTheListing) {
  std::vector<sftp::name_entry> entries;
  EXPECT_EQ(s_.list("/empty", entries), 0);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(empty_readdirs.load(), 1u);
  EXPECT_TRUE(s_.usable()) << s_.reason();
}

}  // namespace

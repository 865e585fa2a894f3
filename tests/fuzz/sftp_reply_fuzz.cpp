// Fuzzes what an SFTP server sends: each input is the whole byte stream coming back over
// the connection, read by a real session that makes its usual requests (the version
// exchange, the limits, a stat, a listing, an open, a pipelined read and write). Request
// ids count from 1, so the stream can answer them.
//
// Whatever the bytes, the session must neither crash nor trip a sanitizer, every call must
// end (the stream ends with the end of the pipe), and:
//   - a read delivers no more bytes than asked, and never more in all than the stream had;
//   - a call that fails sets errno; once the connection is broken, it stays broken and
//     every later call fails with EIO;
//   - a listing holds neither "." nor "..".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/sftp_session.h"

namespace {

namespace sftp = dos::sftp;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "sftp session invariant broken: %s\n", what);
  std::abort();
}

void check_failure(int result, const sftp::session& s, bool& was_broken) {
  if (result == 0) {
    if (was_broken) broken("a call succeeded on a broken connection");
    return;
  }
  if (errno == 0) broken("a failed call left errno 0");
  if (was_broken && errno != EIO) broken("a call on a broken connection failed with another errno than EIO");
  if (!s.usable()) was_broken = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The stream must fit the pipe whole: it is written before the session reads it.
  if (size > 60000) return 0;
  int to_server[2], from_server[2];
  if (::pipe2(to_server, O_CLOEXEC) != 0) return 0;
  if (::pipe2(from_server, O_CLOEXEC) != 0) {
    ::close(to_server[0]);
    ::close(to_server[1]);
    return 0;
  }
  // The requests are never read: the pipe is made large enough to hold them all.
  ::fcntl(to_server[1], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(from_server[1], F_SETPIPE_SZ, 1 << 20);
  if (size > 0 && ::write(from_server[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(from_server[1]);
  ::fcntl(to_server[1], F_SETFL, O_NONBLOCK);
  ::fcntl(from_server[0], F_SETFL, O_NONBLOCK);

  dos::ssh_link link;
  link.to_server = to_server[1];
  link.from_server = from_server[0];
  sftp::transfer_shape shape;
  shape.read_length = shape.write_length = 4096;
  shape.reads_in_flight = shape.writes_in_flight = 4;

  sftp::session s;
  errno = 0;
  if (s.start(link, shape)) {
    bool was_broken = false;
    sftp::attrs a;
    errno = 0;
    check_failure(s.stat("/x", a), s, was_broken);
    std::vector<sftp::name_entry> entries;
    errno = 0;
    check_failure(s.list("/d", entries), s, was_broken);
    for (const sftp::name_entry& e : entries) {
      if (e.filename == "." || e.filename == "..") broken("a listing holds . or ..");
    }
    std::string h;
    errno = 0;
    int opened = s.open("/f", sftp::FXF_READ, {}, h);
    check_failure(opened, s, was_broken);
    if (opened == 0) {
      if (h.size() > sftp::max_handle) broken("a handle longer than a handle may be");
      sftp::reader r;
      r.start(s, h, 0);
      std::vector<char> buf(10000);
      std::size_t total = 0;
      for (int i = 0; i < 64; ++i) {
        errno = 0;
        long n = r.read(buf.data(), buf.size());
        if (n > static_cast<long>(buf.size())) broken("a read delivered more than asked");
        if (n <= 0) {
          if (n < 0) check_failure(-1, s, was_broken);
          break;
        }
        total += static_cast<std::size_t>(n);
        if (total > size) broken("reads delivered more bytes than the stream held");
      }
      r.stop();
      sftp::writer w;
      w.start(s, h, 0);
      errno = 0;
      if (w.write(buf.data(), 9000) < 0) check_failure(-1, s, was_broken);
      errno = 0;
      check_failure(w.finish(), s, was_broken);
    }
    errno = 0;
    check_failure(s.remove("/f"), s, was_broken);
  } else if (s.usable()) {
    broken("a session that did not start is usable");
  }
  s.end(0);
  ::close(to_server[0]);
  return 0;
}

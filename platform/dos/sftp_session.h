// One SFTP version 3 connection, spoken over the pipes of the command that carries it
// (ssh_link.h).
//
// Requests go out as they are made and may be many at once; replies are matched to them
// by id, in any order. Every reply is checked against the request it answers. A packet
// that is too long or malformed, a reply to an id never sent or of a type the request
// cannot bring, and the end of the pipes all end the connection: every request still
// waiting then fails with EIO, and reason() says what happened (ssh's own last line on
// its standard error when it has one).
//
// Every wait polls the pipes together with the wake-up pipe (wake.h): once a signal
// handler has written to it, a wait returns at once with EINTR, leaving the connection
// as it was, so that the caller can still use it to tidy up.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/sftp_packet.h"
#include "platform/dos/ssh_link.h"

namespace dos::sftp {

// The extensions of the server's version packet that this client uses.
struct features {
  bool posix_rename = false;  // posix-rename@openssh.com: rename over an existing name
  bool statvfs = false;       // statvfs@openssh.com
  bool fsync = false;         // fsync@openssh.com
  bool limits = false;        // limits@openssh.com
};

// How transfers are cut: the length of each read and write request and how many may be
// outstanding. Without limits@openssh.com the lengths stay at 32 KiB, which every server
// takes; with it, at what the server allows, up to the chosen ones.
struct transfer_shape {
  std::uint32_t read_length = 32768;
  std::uint32_t write_length = 32768;
  unsigned reads_in_flight = 64;
  unsigned writes_in_flight = 64;
};

class session;

// Reading a file sequentially with many READ requests in flight. Replies shorter than
// asked are taken as they are and the rest asked for again; the end of the file is the
// first EOF status at the position reached.
class reader {
 public:
  reader() = default;
  ~reader() { stop(); }
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;
  // handle: an open handle of s; from: the first offset to read.
  void start(session& s, std::string handle, std::uint64_t from);
  // Up to n bytes at the position into buf: the count, 0 at the end, -1 with errno.
  long read(void* buf, std::size_t n);
  // Moves the position; requests for other offsets are dropped.
  void seek(std::uint64_t offset);
  std::uint64_t position() const { return pos_; }
  // Drops every request still outstanding (their replies are discarded on arrival).
  void stop();

 private:
  friend class session;
  struct chunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t id = 0;
    bool done = false;
    int error = 0;   // errno of a failed read; ENODATA for the end of the file
    std::vector<std::uint8_t> data;
    std::size_t used = 0;  // bytes of data already delivered
  };
  void fill();
  void ask(std::uint64_t offset, std::uint32_t length, bool front);
  session* s_ = nullptr;
  std::string handle_;
  std::uint64_t pos_ = 0;   // next byte to deliver
  std::uint64_t next_ = 0;  // offset of the next request to make
  bool at_end_ = false;     // an EOF has come back: no more requests past it
  std::deque<chunk> chunks_;
};

// Writing a file with many WRITE requests in flight. A failed request is remembered and
// returned by the next write or by finish.
class writer {
 public:
  writer() = default;
  // Replies still to come for its requests then find nobody waiting, as a reader's do.
  ~writer() { stop(); }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  void start(session& s, std::string handle, std::uint64_t from);
  // Sends n bytes at the position (they are copied out at once); n, or -1 with errno
  // when the connection or an earlier request failed.
  long write(const void* buf, std::size_t n);
  void seek(std::uint64_t offset) { pos_ = offset; }
  std::uint64_t position() const { return pos_; }
  // Waits for every request sent: 0, or -1 with the first failure's errno (requests
  // still outstanding after a failure are not waited for).
  int finish();
  // Drops every request still outstanding (their replies are discarded on arrival).
  void stop();

 private:
  friend class session;
  // True, with errno set, once a request or the connection has failed.
  bool failed() const;
  session* s_ = nullptr;
  std::string handle_;
  std::uint64_t pos_ = 0;
  unsigned in_flight_ = 0;
  int error_ = 0;
};

class session {
 public:
  session() = default;
  ~session() { end(0); }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Takes over a started command and exchanges versions with the server. False, with
  // errno set and reason() saying why, when the server does not answer as an SFTP
  // version 3 server (the command may have failed to log in).
  bool start(const ssh_link& link, const transfer_shape& wanted = {});
  // Ends the connection: the command's input is closed and it is waited for (ssh_link.h).
  void end(int grace_ms);
  // The command, for a signal handler that must end it at once.
  pid_t pid() const { return link_.pid; }

  bool usable() const { return !broken_; }
  const std::string& reason() const { return reason_; }
  const features& offered() const { return features_; }
  const transfer_shape& shape() const { return shape_; }
  const server_limits& limits() const { return limits_; }

  // While tidying up after an interruption: waits no longer see the wake-up, and each
  // ends with ETIMEDOUT once the given time has passed (0: no limit, wake-ups seen).
  void tidy_within(int ms);

  // Requests that wait for their reply. 0, or -1 with errno (the status's errno value).
  int realpath(std::string_view path, std::string& out);
  int stat(std::string_view path, attrs& out);
  int lstat(std::string_view path, attrs& out);
  int fstat(std::string_view handle, attrs& out);
  int readlink(std::string_view path, std::string& out);
  // Every entry of the folder but "." and "..". EOVERFLOW for a listing too large to
  // hold (sftp_requests.cpp says how large).
  int list(std::string_view path, std::vector<name_entry>& out);
  int open(std::string_view path, std::uint32_t pflags, const attrs& a, std::string& handle);
  int close(std::string_view handle);
  int mkdir(std::string_view path, const attrs& a);
  int remove(std::string_view path);
  int rename(std::string_view from, std::string_view to);
  // posix-rename@openssh.com; EOPNOTSUPP when the server does not offer it.
  int posix_rename(std::string_view from, std::string_view to);
  int fsetstat(std::string_view handle, const attrs& a);
  // statvfs@openssh.com; EOPNOTSUPP when the server does not offer it.
  int statvfs(std::string_view path, vfs_figures& out);
  // fsync@openssh.com; EOPNOTSUPP when the server does not offer it.
  int fsync(std::string_view handle);

 private:
  friend class reader;
  friend class writer;

  // What an outstanding request is waiting for.
  struct pending {
    enum kind { waited, read_chunk, write_piece, dropped } what = waited;
    std::uint8_t request_type = 0;
    reader* r = nullptr;     // read_chunk
    writer* w = nullptr;     // write_piece
    std::uint32_t length = 0;  // read_chunk: bytes asked for
  };

  // Begins a request in out_; the caller adds its fields and calls send().
  request begin(std::uint8_t type, std::uint32_t& id);
  void send(request& r, std::uint32_t id, pending p);
  // Waits for the reply to id and puts it in reply_ (the packet in reply_packet_).
  // 0, or -1 with errno (EINTR for a wake-up, EIO for a lost connection).
  int await(std::uint32_t id);
  // One round of the pipes: writes what can be written, reads and dispatches what came;
  // waits for one of them (or the wake-up) first unless !wait. 0, or -1 with errno as
  // for await.
  int pump(bool wait = true);
  bool dispatch(const std::uint8_t* p, std::size_t n);
  bool has_output() const { return out_sent_ < out_.size() || direct_at_ < direct_.size(); }
  // Whether a reply may still come that is longer than a write's status.
  bool long_reply_due() const;
  int write_some();
  // Sends the bytes v names (after every request already made) without copying them,
  // returning once all are in the pipe: 0, or -1 with errno as for pump (the bytes not
  // yet sent then copied, so that the caller may reuse its buffer).
  int send_direct(const iovec* v, std::size_t count);
  bool fits(const pending& p, const reply& r) const;
  void fail(std::string why);
  // Sends a request that has one path and awaits a status, attrs or name.
  int simple(std::uint8_t type, std::string_view path, reply& out);
  // The same for a request that brings attributes, or a name.
  int attrs_of(std::uint8_t type, std::string_view path, attrs& out);
  int name_of(std::uint8_t type, std::string_view path, std::string& out);
  int status_result(const reply& r);
  // An extended request with count (0 to 2) string arguments.
  int extended(std::string_view name, int count, std::string_view a, std::string_view b, reply& out);
  int read_dir(std::string_view handle, std::vector<name_entry>& out, bool& ended);

  ssh_link link_;
  bool broken_ = true;
  bool versioned_ = false;  // the server's version packet has come
  bool sigpipe_ignored_ = false;  // as it was when the session started
  bool to_socket_ = false;        // the command's input is a socket (ssh_link.h), not a pipe
  std::string reason_;
  features features_;
  transfer_shape shape_;
  server_limits limits_;
  std::uint32_t next_id_ = 1;
  std::unordered_map<std::uint32_t, pending> pending_;

  std::vector<std::uint8_t> out_;  // bytes not yet written to the command
  std::size_t out_sent_ = 0;
  std::vector<iovec> direct_;      // send_direct's bytes, from direct_at_ on
  std::size_t direct_at_ = 0;
  std::vector<std::uint8_t> in_;   // bytes read, not yet dispatched: [in_start_, in_end_)
  std::size_t in_start_ = 0, in_end_ = 0;

  // The reply to the request that await waits for.
  std::uint32_t awaited_ = 0;
  bool arrived_ = false;
  std::vector<std::uint8_t> reply_packet_;
  reply reply_;

  int tidy_ms_ = 0;
  long long tidy_deadline_ = 0;
};

}  // namespace dos::sftp

// One SFTP connection: the pipes, the outstanding requests and the replies to them
// (sftp_session.h says what is checked).
#include "platform/dos/sftp_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/wake.h"

namespace dos::sftp {

namespace {

// How long a wait may take before the screen is brought up to date (long_wait).
constexpr int short_wait_ms = 20;

long long now_ms() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

// Writes what it can of v to fd, never raising SIGPIPE (which would end the program
// without a word): a socket takes MSG_NOSIGNAL; on a pipe (a link made by hand) the signal
// is held back for the write and taken away again if the write raised it, unless it is
// ignored anyway.
ssize_t write_quietly(int fd, const iovec* v, int count, bool socket, bool sigpipe_ignored) {
  if (socket) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(v);
    m.msg_iovlen = static_cast<std::size_t>(count);
    return ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (sigpipe_ignored) return ::writev(fd, v, count);
  sigset_t pipe_set, before, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &before);
  ssize_t r = ::writev(fd, v, count);
  const int saved = errno;
  if (r < 0 && errno == EPIPE && !was_pending) {
    timespec zero{0, 0};
    ::sigtimedwait(&pipe_set, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return r;
}

// Which replies a request may bring besides STATUS.
std::uint8_t data_reply_of(std::uint8_t request_type) {
  switch (request_type) {
    case FXP_OPEN:
    case FXP_OPENDIR:
      return FXP_HANDLE;
    case FXP_READ:
      return FXP_DATA;
    case FXP_LSTAT:
    case FXP_STAT:
    case FXP_FSTAT:
      return FXP_ATTRS;
    case FXP_READDIR:
    case FXP_REALPATH:
    case FXP_READLINK:
      return FXP_NAME;
    case FXP_EXTENDED:
      return FXP_EXTENDED_REPLY;
    default:
      return 0;  // only a status
  }
}

}  // namespace

// ---- the connection -------------------------------------------------------------------

bool session::start(const ssh_link& link, const transfer_shape& wanted) {
  link_ = link;
  broken_ = false;
  versioned_ = false;
  struct sigaction pipe_now {};
  sigpipe_ignored_ = ::sigaction(SIGPIPE, nullptr, &pipe_now) == 0 && pipe_now.sa_handler == SIG_IGN;
  struct stat st {};
  to_socket_ = ::fstat(link.to_server, &st) == 0 && S_ISSOCK(st.st_mode);
  reason_.clear();
  in_.assign(max_packet + 4 + 256 * 1024, 0);
  in_start_ = in_end_ = 0;
  wake_fd();  // made now, so that a signal handler finds it from here on

  request init = request::init(out_);
  init.finish();
  awaited_ = 0;
  arrived_ = false;
  while (!arrived_) {
    if (pump() != 0) {
      if (errno == EINTR) fail("interrupted before the server answered");
      return false;
    }
  }
  std::uint32_t version = 0;
  std::vector<extension> extensions;
  if (!decode_version(reply_packet_.data(), reply_packet_.size(), version, extensions)) {
    fail("the server's version packet is malformed");
    errno = EIO;
    return false;
  }
  if (version != protocol_version) {
    fail("the server speaks SFTP version " + std::to_string(version) + ", not 3");
    errno = EPROTO;
    return false;
  }
  for (const extension& e : extensions) {
    if (e.name == "posix-rename@openssh.com" && e.data == "1") features_.posix_rename = true;
    if (e.name == "statvfs@openssh.com" && e.data == "2") features_.statvfs = true;
    if (e.name == "fsync@openssh.com" && e.data == "1") features_.fsync = true;
    if (e.name == "limits@openssh.com" && e.data == "1") features_.limits = true;
  }

  shape_ = wanted;
  shape_.read_length = shape_.write_length = 32768;
  reply r;
  if (features_.limits && extended("limits@openssh.com", 0, {}, {}, r) == 0 &&
      r.type == FXP_EXTENDED_REPLY && decode_limits(r.data, limits_)) {
    // A write request carries its handle and offset besides the data.
    auto cap = [](std::uint64_t limit, std::uint32_t want) {
      return limit != 0 && limit < want ? static_cast<std::uint32_t>(limit) : want;
    };
    shape_.read_length = cap(limits_.read, wanted.read_length);
    shape_.write_length = cap(limits_.write, wanted.write_length);
    if (limits_.packet != 0 && limits_.packet < shape_.write_length + 1024u) {
      shape_.write_length = limits_.packet > 2048 ? static_cast<std::uint32_t>(limits_.packet - 1024) : 1024;
    }
  }
  if (shape_.read_length > max_packet - 1024) shape_.read_length = max_packet - 1024;
  return usable();
}

void session::end(int grace_ms) {
  for (auto& [id, p] : pending_) p.what = pending::dropped;
  broken_ = true;
  end_link(link_, grace_ms);
  forget_link(link_);
}

void session::fail(std::string why) {
  if (broken_) return;
  broken_ = true;
  // Whatever ssh said last is the better reason for a connection that ended; a fault in
  // what came over it is ours to name.
  end_link(link_, 2000);
  std::string said = last_error_line(link_);
  reason_ = why.empty() ? (said.empty() ? "the connection closed" : said) : why;
  out_.clear();
  out_sent_ = 0;
  direct_.clear();
  direct_at_ = 0;
  // Every request still waiting fails.
  for (auto& [id, p] : pending_) {
    if (p.what == pending::read_chunk && p.r != nullptr) {
      for (reader::chunk& c : p.r->chunks_) {
        if (c.id == id) {
          c.done = true;
          c.error = EIO;
        }
      }
    } else if (p.what == pending::write_piece && p.w != nullptr) {
      if (p.w->error_ == 0) p.w->error_ = EIO;
      p.w->in_flight_ = 0;
    }
  }
  pending_.clear();
}

void session::tidy_within(int ms) {
  tidy_ms_ = ms;
  tidy_deadline_ = ms > 0 ? now_ms() + ms : 0;
}

request session::begin(std::uint8_t type, std::uint32_t& id) {
  id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  return request(out_, type, id);
}

void session::send(request& r, std::uint32_t id, pending p) {
  r.finish();
  pending_[id] = p;
}

int session::pump(bool wait) {
  if (broken_) return fail_with(EIO);
  // While a transfer's bytes go into the pipe, the replies to writes (a few bytes each,
  // no more of them than writes in flight) are read whenever the pipe has room again, not
  // each on a wake-up of its own: one wake-up for every piece the pipe takes is enough.
  // Any other reply still to come may be long (a read of the file being copied, when both
  // drives are on this server): it is read as it comes, or the server, blocked writing
  // it, would stop reading what is sent, and neither side would move again.
  const bool sending = direct_at_ < direct_.size();
  const bool listen = !sending || long_reply_due();
  pollfd fds[3] = {{link_.from_server, static_cast<short>(listen ? POLLIN : 0), 0},
                   {link_.to_server, static_cast<short>(has_output() ? POLLOUT : 0), 0},
                   {tidy_ms_ == 0 ? wake_fd() : -1, POLLIN, 0}};
  int timeout = wait ? -1 : 0;
  if (wait && tidy_deadline_ != 0) {
    long long left = tidy_deadline_ - now_ms();
    if (left <= 0) return fail_with(ETIMEDOUT);
    timeout = static_cast<int>(left);
  }
  // A wait that lasts lets the screen catch up before it goes on.
  const int first = timeout < 0 || timeout > short_wait_ms ? short_wait_ms : timeout;
  int ready = ::poll(fds, 3, first);
  if (ready == 0 && first != timeout) {
    long_wait();
    if (timeout > 0) {
      const long long left = tidy_deadline_ - now_ms();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    ready = ::poll(fds, 3, timeout);
  }
  if (ready < 0) return errno == EINTR ? 0 : -1;  // a handler has run: its wake-up is next
  if (ready == 0) return wait ? fail_with(ETIMEDOUT) : 0;
  if (fds[2].revents != 0) return fail_with(EINTR);

  if (fds[1].revents != 0 && write_some() != 0) return fail_with(EIO);

  if (fds[0].revents != 0 || (sending && fds[1].revents != 0)) {
    for (;;) {
      if (in_start_ > 0 && in_start_ == in_end_) in_start_ = in_end_ = 0;
      if (in_end_ == in_.size() && in_start_ > 0) {
        std::memmove(in_.data(), in_.data() + in_start_, in_end_ - in_start_);
        in_end_ -= in_start_;
        in_start_ = 0;
      }
      // Never full: the buffer holds the longest packet whole, and whole ones are gone.
      if (in_end_ == in_.size()) break;
      ssize_t n = ::read(link_.from_server, in_.data() + in_end_, in_.size() - in_end_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        fail("");
        return fail_with(EIO);
      }
      in_end_ += static_cast<std::size_t>(n);
      while (in_end_ - in_start_ >= 4) {
        std::uint32_t length = packet_length(in_.data() + in_start_);
        if (length > max_packet) {
          fail("the server sent a packet of " + std::to_string(length) + " bytes, more than " +
               std::to_string(max_packet));
          return fail_with(EIO);
        }
        if (in_end_ - in_start_ < 4 + std::size_t{length}) break;
        if (!dispatch(in_.data() + in_start_ + 4, length)) return fail_with(EIO);
        in_start_ += 4 + std::size_t{length};
      }
    }
  }
  return broken_ ? fail_with(EIO) : 0;
}

bool session::long_reply_due() const {
  for (const auto& [id, p] : pending_) {
    if (p.request_type != FXP_WRITE) return true;
  }
  return false;
}

// Writes what the pipe takes: the buffered requests first, then the caller's bytes of
// send_direct, in that order. 0, or -1 once the connection has failed.
int session::write_some() {
  while (has_output()) {
    iovec v[64];
    int count = 0;
    std::size_t asked = 0;
    if (out_sent_ < out_.size()) {
      v[count++] = {out_.data() + out_sent_, out_.size() - out_sent_};
    } else {
      for (std::size_t i = direct_at_; i < direct_.size() && count < 64; ++i) v[count++] = direct_[i];
    }
    for (int i = 0; i < count; ++i) asked += v[i].iov_len;
    ssize_t n = write_quietly(link_.to_server, v, count, to_socket_, sigpipe_ignored_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      fail("");
      return -1;
    }
    // Less than asked: the pipe is full, and the next poll says when it has room again.
    const bool full = static_cast<std::size_t>(n) < asked;
    if (out_sent_ < out_.size()) {
      out_sent_ += static_cast<std::size_t>(n);
    } else {
      auto left = static_cast<std::size_t>(n);
      while (left > 0) {
        iovec& d = direct_[direct_at_];
        const std::size_t k = left < d.iov_len ? left : d.iov_len;
        d.iov_base = static_cast<char*>(d.iov_base) + k;
        d.iov_len -= k;
        left -= k;
        if (d.iov_len == 0) ++direct_at_;
      }
    }
    if (full) break;
  }
  // What was written goes, so that the buffer holds only what is still to send while new
  // requests keep coming.
  if (out_sent_ == out_.size()) {
    out_.clear();
    out_sent_ = 0;
  } else if (out_sent_ >= out_.size() / 2) {
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(out_sent_));
    out_sent_ = 0;
  }
  if (direct_at_ == direct_.size()) {
    direct_.clear();
    direct_at_ = 0;
  }
  return 0;
}

int session::send_direct(const iovec* v, std::size_t count) {
  direct_.assign(v, v + count);
  direct_at_ = 0;
  while (!direct_.empty()) {
    if (pump() != 0) {
      // The caller's bytes not yet in the pipe are kept here: a packet is never cut.
      const int error = errno;
      for (std::size_t i = direct_at_; i < direct_.size(); ++i) {
        const auto* b = static_cast<const std::uint8_t*>(direct_[i].iov_base);
        if (!broken_) out_.insert(out_.end(), b, b + direct_[i].iov_len);
      }
      direct_.clear();
      direct_at_ = 0;
      errno = error;
      return -1;
    }
  }
  return 0;
}

bool session::fits(const pending& p, const reply& r) const {
  if (p.what == pending::dropped) return true;
  std::uint8_t data_type = data_reply_of(p.request_type);
  if (r.type == FXP_STATUS) return r.code != FX_OK || data_type == 0 || data_type == FXP_EXTENDED_REPLY;
  if (r.type != data_type) return false;
  if (r.type == FXP_DATA) return !r.data.empty() && r.data.size() <= p.length;
  if (r.type == FXP_NAME && p.request_type != FXP_READDIR) return r.count == 1;
  return true;
}

bool session::dispatch(const std::uint8_t* p, std::size_t n) {
  if (!versioned_) {
    // The first packet, and only the first, is the server's version.
    if (n == 0 || p[0] != FXP_VERSION) {
      fail("the server did not begin with its version");
      return false;
    }
    reply_packet_.assign(p, p + n);
    versioned_ = arrived_ = true;
    return true;
  }
  reply r;
  if (!decode_reply(p, n, r)) {
    fail("the server sent a malformed packet");
    return false;
  }
  auto it = pending_.find(r.id);
  if (it == pending_.end()) {
    fail("the server answered a request that was never made");
    return false;
  }
  const pending waiting = it->second;
  if (!fits(waiting, r)) {
    fail("the server's answer does not fit the request");
    return false;
  }
  pending_.erase(it);
  switch (waiting.what) {
    case pending::waited:
      if (r.id == awaited_) {
        reply_packet_.assign(p, p + n);
        decode_reply(reply_packet_.data(), reply_packet_.size(), reply_);
        arrived_ = true;
      }
      break;
    case pending::read_chunk:
      for (reader::chunk& c : waiting.r->chunks_) {
        if (c.id != r.id) continue;
        c.done = true;
        if (r.type == FXP_DATA) {
          c.data.assign(r.data.begin(), r.data.end());
        } else {
          c.error = status_errno(r.code);
        }
        break;
      }
      break;
    case pending::write_piece:
      if (waiting.w->in_flight_ > 0) --waiting.w->in_flight_;
      if (r.code != FX_OK && waiting.w->error_ == 0) waiting.w->error_ = status_errno(r.code);
      break;
    case pending::dropped:
      break;
  }
  return true;
}

int session::await(std::uint32_t id) {
  awaited_ = id;
  arrived_ = false;
  while (!arrived_) {
    if (pump() != 0) {
      // The reply may still come; it will find nobody waiting.
      auto it = pending_.find(id);
      if (it != pending_.end()) it->second.what = pending::dropped;
      awaited_ = 0;
      return -1;
    }
  }
  awaited_ = 0;
  return 0;
}

int session::status_result(const reply& r) {
  if (r.type != FXP_STATUS) return fail_with(EIO);
  return r.code == FX_OK ? 0 : fail_with(status_errno(r.code));
}

}  // namespace dos::sftp

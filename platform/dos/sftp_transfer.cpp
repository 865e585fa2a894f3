// Reading and writing a file on an SFTP connection with many requests in flight.
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/sftp_session.h"

namespace dos::sftp {

// ---- reading --------------------------------------------------------------------------

void reader::start(session& s, std::string handle, std::uint64_t from) {
  stop();
  s_ = &s;
  handle_ = std::move(handle);
  pos_ = next_ = from;
  at_end_ = false;
}

void reader::ask(std::uint64_t offset, std::uint32_t length, bool front) {
  std::uint32_t id;
  request r = s_->begin(FXP_READ, id);
  r.str(handle_).u64(offset).u32(length);
  s_->send(r, id, {session::pending::read_chunk, FXP_READ, this, nullptr, length});
  chunk c;
  c.offset = offset;
  c.length = length;
  c.id = id;
  if (front) {
    chunks_.push_front(std::move(c));
  } else {
    chunks_.push_back(std::move(c));
  }
}

// Keeps the pipeline full: as many requests outstanding or unread as the shape allows.
void reader::fill() {
  if (s_ == nullptr || !s_->usable()) return;
  while (!at_end_ && chunks_.size() < s_->shape().reads_in_flight) {
    ask(next_, s_->shape().read_length, false);
    next_ += s_->shape().read_length;
  }
}

void reader::stop() {
  if (s_ != nullptr) {
    for (const chunk& c : chunks_) {
      auto it = s_->pending_.find(c.id);
      if (it != s_->pending_.end()) it->second.what = session::pending::dropped;
    }
  }
  chunks_.clear();
}

void reader::seek(std::uint64_t offset) {
  if (offset == pos_) return;
  stop();
  pos_ = next_ = offset;
  at_end_ = false;
}

long reader::read(void* buf, std::size_t n) {
  if (s_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  auto* out = static_cast<std::uint8_t*>(buf);
  std::size_t delivered = 0;
  fill();
  while (delivered < n && !chunks_.empty()) {
    chunk& head = chunks_.front();
    if (!head.done) {
      // Bytes already in hand go to the caller at once rather than wait for more.
      if (delivered > 0) break;
      if (s_->pump() != 0) return -1;
      continue;
    }
    if (head.error == ENODATA) {
      // The end of the file: whatever was asked beyond it is of no use.
      at_end_ = true;
      stop();
      break;
    }
    if (head.error != 0) {
      if (delivered > 0) break;
      errno = head.error;
      return -1;
    }
    std::size_t k = head.data.size() - head.used;
    if (k > n - delivered) k = n - delivered;
    std::memcpy(out + delivered, head.data.data() + head.used, k);
    head.used += k;
    delivered += k;
    pos_ += k;
    if (head.used == head.data.size()) {
      // A reply shorter than asked is not the end: the rest is asked for again, first
      // in the queue, as the next bytes to deliver.
      const std::uint64_t rest_at = head.offset + head.data.size();
      const std::uint32_t rest = head.length - static_cast<std::uint32_t>(head.data.size());
      chunks_.pop_front();
      if (rest > 0) ask(rest_at, rest, true);
    }
  }
  if (delivered == 0 && chunks_.empty() && !at_end_ && !s_->usable()) {
    errno = EIO;
    return -1;
  }
  fill();
  if (s_->pump(false) != 0 && errno != EINTR && delivered == 0) return -1;
  return static_cast<long>(delivered);
}

// ---- writing --------------------------------------------------------------------------

void writer::start(session& s, std::string handle, std::uint64_t from) {
  stop();
  s_ = &s;
  handle_ = std::move(handle);
  pos_ = from;
  in_flight_ = 0;
  error_ = 0;
}

long writer::write(const void* buf, std::size_t n) {
  if (s_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  const auto* in = static_cast<const std::uint8_t*>(buf);
  const std::size_t piece = s_->shape().write_length;
  std::size_t sent = 0;
  std::vector<std::uint8_t> headers;
  std::vector<iovec> parts;
  while (sent < n) {
    if (failed()) return -1;
    if (in_flight_ >= s_->shape().writes_in_flight) {
      if (s_->pump() != 0) return -1;
      continue;
    }
    // As many pieces as may go now, each a header of its own and the caller's bytes,
    // handed to the pipe as they are: the data is never copied here.
    const std::size_t room = s_->shape().writes_in_flight - in_flight_;
    const std::size_t left = (n - sent + piece - 1) / piece;
    const std::size_t count = left < room ? left : room;
    headers.clear();
    headers.reserve(count * (32 + handle_.size()));
    std::vector<std::size_t> header_end;
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = n - sent < piece ? n - sent : piece;
      std::uint32_t id;
      request r(headers, FXP_WRITE, id = s_->next_id_++);
      if (s_->next_id_ == 0) s_->next_id_ = 1;
      r.str(handle_).u64(pos_).u32(static_cast<std::uint32_t>(k));
      r.finish(k);
      s_->pending_[id] = {session::pending::write_piece, FXP_WRITE, nullptr, this, 0};
      ++in_flight_;
      header_end.push_back(headers.size());
      lengths.push_back(k);
      pos_ += k;
      sent += k;
    }
    parts.clear();
    std::size_t at = 0, from = sent;
    for (std::size_t k : lengths) from -= k;
    for (std::size_t i = 0; i < count; ++i) {
      parts.push_back({headers.data() + at, header_end[i] - at});
      parts.push_back({const_cast<std::uint8_t*>(in + from), lengths[i]});
      at = header_end[i];
      from += lengths[i];
    }
    if (s_->send_direct(parts.data(), parts.size()) != 0) return -1;
  }
  return static_cast<long>(n);
}

int writer::finish() {
  if (s_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  while (in_flight_ > 0 && error_ == 0 && s_->usable()) {
    if (s_->pump() != 0) return -1;
  }
  return failed() ? -1 : 0;
}

void writer::stop() {
  // A failure ends finish before every reply is in: the rest must not reach this writer
  // once it has gone, nor count for its next file.
  if (s_ != nullptr && in_flight_ > 0) {
    for (auto& [id, p] : s_->pending_) {
      if (p.what == session::pending::write_piece && p.w == this) p.what = session::pending::dropped;
    }
  }
  in_flight_ = 0;
}

bool writer::failed() const {
  if (error_ == 0 && s_->usable()) return false;
  errno = error_ != 0 ? error_ : EIO;
  return true;
}

}  // namespace dos::sftp

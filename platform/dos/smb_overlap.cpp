// Reads ahead and writes behind over helpers' connections (smb_overlap.h).
#include "platform/dos/smb_overlap.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace dos {

// ---- the helpers ---------------------------------------------------------------------

bool smb_helper_ring::running(const smb_helper_target& target, long long at, int flags) {
  if (!tried_ && at >= smb_overlap_from) {
    tried_ = true;
    started_ = true;
    for (smb_helper*& h : helpers_) {
      h = smb_start_helper(target.at, target.who, target.path, flags);
      if (h == nullptr) started_ = false;
    }
    if (!started_) stop();
  }
  return started_;
}

bool smb_helper_ring::ask(int k, bool write, long long offset, std::size_t n) {
  slot& s = slots_[k];
  if (!smb_helper_ask(helpers_[k % smb_overlap_helpers], k / smb_overlap_helpers, write, offset, n)) return false;
  s.asked = true;
  s.at = offset;
  s.n = n;
  s.from = s.held = 0;
  return true;
}

smb_helper_answer smb_helper_ring::wait(int k) {
  slots_[k].asked = false;
  return smb_helper_wait(helpers_[k % smb_overlap_helpers]);
}

int smb_helper_ring::close() {
  int result = 0, err = 0;
  for (smb_helper*& h : helpers_) {
    if (h != nullptr && smb_close_helper(h) != 0 && result == 0) {
      result = -1;
      err = errno;
    }
    h = nullptr;
  }
  started_ = false;
  errno = err;
  return result;
}

void smb_helper_ring::stop() {
  for (smb_helper*& h : helpers_) {
    smb_kill_helper(h);
    h = nullptr;
  }
  for (slot& s : slots_) s = slot{};
  started_ = false;
}

// ---- reads ---------------------------------------------------------------------------

void smb_read_ahead::ask(int k, std::size_t n) {
  if (n > smb_helper_block) n = smb_helper_block;
  if (!ring_.ask(k, false, ahead_, n)) {
    ring_.stop();
    return;
  }
  ahead_ += static_cast<long long>(n);
}

// Every fetch under way is waited for and dropped: the reads went elsewhere.
void smb_read_ahead::drop() {
  for (int i = 0; i < smb_helper_ring::slots; ++i) {
    const int k = (next_ + i) % smb_helper_ring::slots;
    if (ring_.at(k).asked) ring_.wait(k);
    ring_.at(k).held = 0;
  }
}

long smb_read_ahead::read(const smb_helper_target& target, smb_file* f, long long at, void* buf, std::size_t n) {
  if (ring_.running(target, at, O_RDONLY)) {
    smb_helper_ring::slot& s = ring_.at(next_);
    if ((!s.asked && s.held == 0) || s.at + static_cast<long long>(s.from) != at) {
      drop();
      ahead_ = at;
      for (int i = 0; i < smb_helper_ring::slots; ++i) ask((next_ + i) % smb_helper_ring::slots, n);
    }
  }
  if (ring_.running(target, at, O_RDONLY)) {
    smb_helper_ring::slot& s = ring_.at(next_);
    bool alone = false;
    if (s.asked) {
      const smb_helper_answer a = ring_.wait(next_);
      if (!a.opened) {
        alone = true;  // they could not connect: the drive's connection reads alone
      } else if (a.result < 0) {
        ring_.stop();
        errno = a.error;
        return -1;
      } else {
        s.held = static_cast<std::size_t>(a.result);
      }
    }
    if (alone) {
      ring_.stop();
    } else if (s.held > 0) {
      const std::size_t k = n < s.held ? n : s.held;
      std::memcpy(buf, ring_.buffer(next_) + s.from, k);
      s.from += k;
      s.held -= k;
      if (s.held == 0) {
        // The slot fetches the block after the last one asked for.
        ask(next_, n);
        next_ = (next_ + 1) % smb_helper_ring::slots;
      }
      return static_cast<long>(k);
    }
    // At the end of the file as the helper saw it: the drive's connection says whether
    // it still ends there.
  }
  if (smb_seek(f, at) != at) return -1;
  return smb_read(f, buf, n);
}

// ---- writes --------------------------------------------------------------------------

int smb_write_behind::take(smb_file* f, int k) {
  const smb_helper_answer a = ring_.wait(k);
  const smb_helper_ring::slot& s = ring_.at(k);
  if (a.opened && a.result == static_cast<long>(s.n)) return 0;
  if (a.opened) {
    errno = a.error != 0 ? a.error : EIO;
    return -1;
  }
  // A helper that could not connect wrote nothing: its block, still in its buffer, is
  // written over the drive's connection, which writes alone from here on.
  alone_ = true;
  if (smb_seek(f, s.at) != s.at) return -1;
  return smb_write(f, ring_.buffer(k), s.n) == static_cast<long>(s.n) ? 0 : -1;
}

int smb_write_behind::settle(smb_file* f) {
  for (int i = 0; i < smb_helper_ring::slots; ++i) {
    const int k = (next_ + i) % smb_helper_ring::slots;
    if (ring_.at(k).asked && take(f, k) != 0) {
      const int err = errno;
      ring_.stop();
      errno = err;
      return -1;
    }
  }
  return 0;
}

long smb_write_behind::write(const smb_helper_target& target, smb_file* f, long long at, const void* buf,
                             std::size_t n) {
  if (!alone_ && n <= smb_helper_block && ring_.running(target, at, O_WRONLY)) {
    if (ring_.at(next_).asked && take(f, next_) != 0) {
      const int err = errno;
      ring_.stop();
      errno = err;
      return -1;
    }
    if (!alone_) {
      std::memcpy(ring_.buffer(next_), buf, n);
      if (ring_.ask(next_, true, at, n)) {
        next_ = (next_ + 1) % smb_helper_ring::slots;
        return static_cast<long>(n);
      }
    }
    // Every block handed over is written before the drive's connection goes on alone.
    if (settle(f) != 0) return -1;
    ring_.stop();
    alone_ = true;
  }
  if (smb_seek(f, at) != at) return -1;
  return smb_write(f, buf, n);
}

int smb_write_behind::finish(smb_file* f) {
  if (settle(f) != 0) return -1;
  return ring_.close();
}

}  // namespace dos

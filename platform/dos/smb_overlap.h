// More than one request on the wire at once for a file read from or written to a share
// in order: helpers with connections of their own (smb_helper.h) take the blocks in
// turn, each with the next one already waiting in its second buffer, while this process
// only moves the bytes between its buffer and theirs. Only a file read or written past
// its first smb_overlap_from bytes starts them; helpers that cannot connect leave the
// drive's connection to do it all, as before.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dos/smb_client.h"
#include "platform/dos/smb_helper.h"

namespace dos {

constexpr long long smb_overlap_from = 1 << 20;
constexpr int smb_overlap_helpers = 2;

// Where a helper connects and what it opens: the drive's location and login, and the
// file's path under the drive's root.
struct smb_helper_target {
  const smb_location& at;
  const smb_login& who;
  const std::string& path;
};

// The helpers of one file, and their buffers in the order the blocks go to them: the
// ring's slot k is buffer k / smb_overlap_helpers of helper k % smb_overlap_helpers, so
// that each helper answers its slots in the ring's order.
class smb_helper_ring {
 public:
  static constexpr int slots = smb_overlap_helpers * smb_helper_buffers;
  struct slot {
    bool asked = false;    // its request is not answered yet
    long long at = 0;      // the file's offset of its bytes
    std::size_t n = 0;     // bytes asked for
    std::size_t from = 0;  // reads: the fetched bytes not yet read, from here...
    std::size_t held = 0;  // ...this many
  };

  smb_helper_ring() = default;
  smb_helper_ring(const smb_helper_ring&) = delete;
  smb_helper_ring& operator=(const smb_helper_ring&) = delete;
  ~smb_helper_ring() { stop(); }

  // Starts the helpers, once per file, when a request reaches smb_overlap_from; true
  // while they are there.
  bool running(const smb_helper_target& target, long long at, int flags);
  slot& at(int k) { return slots_[k]; }
  char* buffer(int k) { return smb_helper_buffer(helpers_[k % smb_overlap_helpers], k / smb_overlap_helpers); }
  bool ask(int k, bool write, long long offset, std::size_t n);
  smb_helper_answer wait(int k);
  // Closes the helpers' files (no request may be waiting): 0, or -1 with errno.
  int close();
  // Ends the helpers, whatever they were doing.
  void stop();

 private:
  bool tried_ = false;
  bool started_ = false;
  smb_helper* helpers_[smb_overlap_helpers] = {};
  slot slots_[slots];
};

// The reads of a file opened for reading only.
class smb_read_ahead {
 public:
  // Up to n bytes at `at` of the file f has open (whose position it sets), read over f or
  // taken from what the helpers fetched; 0 at the end; -1 with errno on failure.
  long read(const smb_helper_target& target, smb_file* f, long long at, void* buf, std::size_t n);
  // Ends the helpers, before the file is closed.
  void stop() { ring_.stop(); }

 private:
  void ask(int k, std::size_t n);
  void drop();

  smb_helper_ring ring_;
  int next_ = 0;           // the slot that holds (or fetches) the next bytes to read
  long long ahead_ = 0;    // where the slots' fetches end
};

// The writes of a file written for a copy. A write handed to a helper counts as made when
// it is handed over; its failure is told by a later call.
class smb_write_behind {
 public:
  // Writes all n bytes at `at` of the file f has open (whose position it sets); n, or -1
  // with errno when this write or an earlier one handed to a helper failed.
  long write(const smb_helper_target& target, smb_file* f, long long at, const void* buf, std::size_t n);
  // Waits for the helpers' writes: 0, or -1 with errno when one failed.
  int settle(smb_file* f);
  // Settles and closes the helpers' files: 0, or -1 with errno (a server may report a
  // failed write only at the close).
  int finish(smb_file* f);
  // Ends the helpers, whatever they were writing: the file is abandoned.
  void stop() { ring_.stop(); }

 private:
  int take(smb_file* f, int k);

  smb_helper_ring ring_;
  int next_ = 0;        // the slot the next write goes to
  bool alone_ = false;  // a helper could not connect: the drive's connection writes alone
};

}  // namespace dos

// The destination of a copy on an SMB share (smb_files.h).
//
// The copy is written under a hidden name of fixed length in the destination's folder,
// made exclusively, and takes the destination's name only once it is whole and closed.
// libsmbclient's rename removes an existing target first and then renames, which is not
// one step (and would remove an empty folder): an old file is therefore moved to a second
// hidden name first, the new one renamed into place, and the old one removed; should the
// middle step fail, the old one is moved back. At every moment one whole version is under
// the name or under the hidden one; where the old one stays under its hidden name (it
// could not be moved back, or not removed), standard error names it. A new file must not take a name that appeared while
// it was written: the name is looked at right before the rename (SMB leaves a narrow race
// there, which no client can close).
//
// Interruptions: while the hidden file exists, an ending signal only marks the copy
// (ending_signals.h) and cuts the connections, so that a call waiting for the server
// returns at once; the copy then fails, and the loop removes the hidden file over a
// connection of its own that waits at most 2 s, and ends as the signal would have. Should
// that fail, or a second signal come, the hidden file is named on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/dos/ending_signals.h"
#include "platform/dos/smb_files.h"
#include "platform/dos/undo.h"
#include "platform/dos/wake.h"

namespace dos {

namespace {

// How long the removal of a hidden file after an interruption may wait for the server.
constexpr int tidy_timeout_ms = 2000;

volatile std::sig_atomic_t interrupted_by = 0;
volatile std::sig_atomic_t in_call = 0;

// The mark of an interruption (a signal handler): async-signal-safe.
void mark(int sig) {
  interrupted_by = sig;
  if (in_call != 0) smb_cut_connections();
  wake_waits();
}

// ".bravel-" and 16 hexadecimal digits, different from one call and one run to the next.
std::string hidden_name() {
  static unsigned long long counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                         (static_cast<unsigned long long>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  char name[32];
  std::snprintf(name, sizeof name, ".bravel-%016llx", x);
  return name;
}

// Removes path. A helper's handle of the file (smb_overlap.h), gone with the helper,
// keeps the server from removing it until the server has seen the helper's connection
// end: meanwhile the server answers "busy", and the removal is tried again until the
// deadline.
int unlink_when_free(smb_session* s, const std::string& path, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (smb_unlink(s, path) == 0) return 0;
    if (errno != EBUSY || std::chrono::steady_clock::now() >= deadline) return -1;
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

class smb_destination final : public smb_open_file {
 public:
  smb_destination(smb_share& share, const smb_found& found, std::string temp, destination& d)
      : smb_open_file(share, nullptr, temp, 0), d_(d), folder_(found.folder), name_(found.name),
        replaces_(found.exists) {}

  void opened(smb_file* f) { f_ = f; }
  // The hidden file was never made.
  void never_made() { temp_exists_ = false; }

  // The writes are handed to helpers (smb_overlap.h): what asks of the file's size
  // first waits for those under way.
  long seek(long offset) override {
    pos_ = offset;
    return offset;
  }
  long length() override { return behind_.settle(f_) == 0 ? smb_open_file::length() : -1; }
  int stat(struct stat* st) override { return behind_.settle(f_) == 0 ? smb_open_file::stat(st) : -1; }
  int truncate(long size) override { return behind_.settle(f_) == 0 ? smb_open_file::truncate(size) : -1; }
  int finish(long long length) override;
  void abandon() override;
  int close() override {
    abandon();
    return 0;
  }

  // Removes the hidden file: over the drive's session, or after an interruption or a
  // failed connection over a connection of its own that waits at most tidy_timeout_ms.
  void remove_temporary();
  // The mark and the hidden file's name on standard error are dropped.
  void settled() {
    undo_note(nullptr);
    defer_interruptions(nullptr);
  }

 private:
  long send(const void* buf, std::size_t n) override { return behind_.write(helper_target(), f_, pos_, buf, n); }
  int put_new(smb_session* s);
  int put_over_old(smb_session* s);
  // The old version stays under its hidden name: the user is told where.
  void old_kept(const char* why, const std::string& aside) {
    d_.notes.push_back(std::string("the old file could not be ") + why + ": it is on the share as " +
                       smb_url_for(share_.location(), aside, true));
  }

  destination& d_;
  std::string folder_, name_;
  bool replaces_;
  bool temp_exists_ = true;
  smb_write_behind behind_;
};

int smb_destination::put_new(smb_session* s) {
  const std::string final_path = smb_join(folder_, name_);
  struct stat st {};
  if (smb_stat(s, final_path, &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (smb_rename(s, path_, final_path) != 0) return errno;
  temp_exists_ = false;
  share_.listed_entry(folder_, name_);
  return 0;
}

int smb_destination::put_over_old(smb_session* s) {
  const std::string final_path = smb_join(folder_, name_);
  std::string aside;
  struct stat st {};
  for (int attempt = 0; attempt < 16 && aside.empty(); ++attempt) {
    aside = smb_join(folder_, hidden_name());
    if (smb_stat(s, aside, &st) == 0) aside.clear();
  }
  if (aside.empty()) return EEXIST;
  if (smb_rename(s, final_path, aside) != 0) return errno;
  if (smb_rename(s, path_, final_path) != 0) {
    const int err = errno;
    if (smb_rename(s, aside, final_path) != 0) old_kept("put back", aside);
    return err;
  }
  temp_exists_ = false;
  // Should this fail, the old version stays under the hidden name: nothing is lost.
  if (smb_unlink(s, aside) != 0) old_kept("removed", aside);
  return 0;
}

int smb_destination::finish(long long) {
  if (interrupted_by != 0) abandon();
  // The helpers' writes are all done and their files closed before the drive's own.
  int err = 0;
  if (smb_call_may_start()) {
    err = behind_.finish(f_) == 0 ? 0 : errno;
    smb_call_done();
  } else {
    err = EINTR;
  }
  smb_file* f = f_;
  f_ = nullptr;
  // A server reports a write it could not make (a full share) at the close, too.
  if (smb_close(f) != 0 && err == 0) err = errno;
  smb_session* s = share_.session();
  if (err == 0) err = s == nullptr ? errno : replaces_ ? put_over_old(s) : put_new(s);
  if (err != 0) {
    abandon();
    errno = share_.note_failure(err);
    return -1;
  }
  settled();
  if (interrupted_by != 0) end_interrupted(interrupted_by);
  return 0;
}

void smb_destination::abandon() {
  // With the helper gone, its handle of the hidden file goes too (the server may take a
  // moment to see it: remove_temporary tries again meanwhile).
  behind_.stop();
  if (f_ != nullptr) smb_close(f_);
  f_ = nullptr;
  remove_temporary();
  // A hidden file that stays is named should the interruption end the program now.
  if (!temp_exists_) settled();
  defer_interruptions(nullptr);
  if (interrupted_by != 0) end_interrupted(interrupted_by);
  undo_note(nullptr);
}

void smb_destination::remove_temporary() {
  if (!temp_exists_) return;
  // A connection that failed or was cut would wait the library's whole timeout, and
  // then connect again: a connection of its own is tried, and given up after 2 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tidy_timeout_ms);
  if (interrupted_by == 0 && !share_.broken()) {
    smb_session* s = share_.session();
    if (s != nullptr && unlink_when_free(s, path_, deadline) == 0) temp_exists_ = false;
    return;
  }
  std::string why;
  if (smb_session* tidy = smb_open_session(share_.location(), share_.login(), &why)) {
    smb_set_timeout(tidy, tidy_timeout_ms);
    if (unlink_when_free(tidy, path_, deadline) == 0 || errno == ENOENT) temp_exists_ = false;
    smb_close_session(tidy);
  }
}

}  // namespace

bool smb_call_may_start() {
  in_call = 1;
  if (interrupted_by == 0) return true;
  in_call = 0;
  errno = EINTR;
  return false;
}

void smb_call_done() { in_call = 0; }

int open_smb_destination(smb_share& share, const smb_found& found, destination& d) {
  smb_session* s = share.session();
  if (s == nullptr) return -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto file = std::make_unique<smb_destination>(share, found, smb_join(found.folder, hidden_name()), d);
    // Before the hidden file can exist, an interruption is left to the loop, and the
    // file is named should the program end on a signal while it is there.
    const std::string line =
        "bravel: the temporary file " + smb_url_for(share.location(), file->path(), true) + " stays on the share\n";
    undo_note(line.c_str());
    defer_interruptions(mark);
    if (!smb_call_may_start()) {
      file->abandon();
      return -1;
    }
    smb_file* f = smb_open(s, file->path(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const int err = errno;
    smb_call_done();
    if (f == nullptr) {
      // The hidden name may have been made before the interruption cut the answer.
      if (interrupted_by == 0) file->never_made();
      if (interrupted_by != 0 || err != EEXIST) {
        file->abandon();
        errno = share.note_failure(err);
        return -1;
      }
      file->settled();
      continue;
    }
    file->opened(f);
    int handle = add_drive_file(std::move(file));
    if (handle < 0) return -1;
    d.fd = handle;
    d.exists = found.exists;
    d.in_place = false;
    return handle;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace dos

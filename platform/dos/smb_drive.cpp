// The DOS services on an SMB drive (smb_drive.h).
#include "platform/dos/smb_drive.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dos/files.h"
#include "platform/dos/handles.h"
#include "platform/dos/smb_files.h"
#include "platform/dos/smb_share.h"

namespace dos {

namespace {

int fail(int err) {
  errno = err;
  return -1;
}

bool writable(const struct stat& st) { return (st.st_mode & 0222) != 0; }

// A share that tells nothing of its free space is taken as having room: a copy that does
// not fit then fails as on a full disk, and nothing is lost.
void room_untold(dfree* df) {
  df->df_sclus = 1;
  df->df_bsec = 512;
  df->df_avail = df->df_total = UINT64_MAX / 1024;
}

class smb_drive final : public drive {
 public:
  smb_drive(char letter, std::string_view value) : share_(letter, value) {}

  int open(const char* path, int access) override {
    const smb_found* f = existing(path);
    if (f == nullptr) return -1;
    if (S_ISDIR(f->st.st_mode)) return fail(EISDIR);
    const int flags = host_access_mode(access);
    if (flags < 0) return fail(EINVAL);
    return open_file(*f, smb_open(share_.session(), f->path, flags, 0), flags == host_access_mode(O_RDONLY));
  }

  int creat(const char* path, int attrib) override {
    const smb_found* f = share_.find(path);
    if (f == nullptr) return -1;
    if (f->error != 0) return fail(f->error);
    if (f->exists && S_ISDIR(f->st.st_mode)) return fail(EISDIR);
    if (f->exists && !writable(f->st)) return fail(EACCES);
    int handle = open_file(*f, smb_create(share_.session(), f->path));
    if (handle >= 0 && !f->exists) share_.listed_entry(f->folder, f->name);
    if (handle >= 0 && (attrib & 0x01) != 0) smb_set_read_only(share_.session(), f->path, true);
    return handle;
  }

  int access(const char* path, int mode) override {
    const smb_found* f = existing(path);
    if (f == nullptr) return -1;
    // Mode 2 asks for write permission, which only the read-only attribute takes away.
    if ((mode & 2) != 0 && !writable(f->st)) return fail(EACCES);
    return 0;
  }

  int mkdir(const char* path) override {
    const smb_found* f = share_.find(path);
    if (f == nullptr) return -1;
    if (f->error != 0) return fail(f->error);
    if (f->exists) return fail(EEXIST);
    if (smb_mkdir(share_.session(), f->path) != 0) return fail(share_.note_failure(errno));
    share_.listed_entry(f->folder, f->name);
    return 0;
  }

  // A stream whose handle is the file's: what the program asks of it is its length.
  std::FILE* fopen(const char* path, const char* mode) override {
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
      errno = EINVAL;
      return nullptr;
    }
    if (mode[0] != 'r') {
      errno = EROFS;  // the program only takes lengths through a stream
      return nullptr;
    }
    int handle = open(path, O_RDONLY);
    if (handle < 0) return nullptr;
    std::FILE* stream = ::fdopen(handle, "r");
    if (stream == nullptr) {
      int err = errno;
      dos::close(handle);
      errno = err;
    }
    return stream;
  }

  // A share has no devices.
  bool is_device(const char*) override { return false; }

  bool same_file(int handle, const char* path) override {
    const auto* open_file = dynamic_cast<const smb_open_file*>(drive_file_of(handle));
    if (open_file == nullptr) return false;
    const smb_found* f = share_.find(path);
    if (f == nullptr || f->error != 0 || !f->exists) return false;
    return same_smb_file(open_file->share().location(), open_file->path(), open_file->ino(), share_.location(), f->path,
                         f->st.st_ino);
  }

  void getdfree_path(const char* path, dfree* df) override {
    // The folder that receives the file, or the deepest folder of the path that exists.
    const smb_found* f = share_.find(path);
    if (f == nullptr) return no_drive(df);
    measure(f->folder, df);
  }

  void getdfree_drive(char, dfree* df) override {
    if (share_.session() == nullptr) return no_drive(df);
    measure("", df);
  }

  int open_destination(destination& d, const char* path, int) override {
    d = destination{};
    const smb_found* f = share_.find_listed(path);
    if (f == nullptr) return -1;
    if (f->error != 0) return fail(f->error);
    if (f->exists && S_ISDIR(f->st.st_mode)) return fail(EISDIR);
    if (f->exists && !writable(f->st)) return fail(EACCES);
    // A name that was free when the run first looked (before the overwrite question)
    // and is taken now is someone else's file: it is not replaced unasked.
    if (f->exists && f->found_absent) return fail(EEXIST);
    return open_smb_destination(share_, *f, d);
  }

  bool readable() const override { return share_.well_formed(); }
  const char* reason() const override { return share_.reason().empty() ? nullptr : share_.reason().c_str(); }
  void end() override { share_.end(); }

 private:
  // The record of an existing entry, or null with errno set.
  const smb_found* existing(const char* path) {
    const smb_found* f = share_.find(path);
    if (f == nullptr) return nullptr;
    if (f->error != 0) {
      errno = f->error;
      return nullptr;
    }
    if (!f->exists) {
      errno = ENOENT;
      return nullptr;
    }
    return f;
  }

  // A handle for a file the session has just opened (or null, errno set).
  int open_file(const smb_found& f, smb_file* file, bool read_only = false) {
    if (file == nullptr) return fail(share_.note_failure(errno));
    auto opened = std::make_unique<smb_open_file>(share_, file, f.path, f.st.st_ino);
    if (read_only) opened->read_ahead();
    return add_drive_file(std::move(opened));
  }

  void measure(const std::string& folder, dfree* df) {
    smb_space space;
    if (smb_statvfs(share_.session(), folder, &space) != 0) {
      // A connection that failed fails the query; a server that cannot say is taken
      // as having room.
      int err = errno;
      if (smb_share::connection_lost(err)) {
        share_.note_failure(err);
        return no_drive(df);
      }
      return room_untold(df);
    }
    if (space.unit == 0 || space.total == 0) return room_untold(df);
    df->df_sclus = 1;
    df->df_bsec = static_cast<std::uint32_t>(space.unit);
    df->df_avail = space.available;
    df->df_total = space.total;
  }

  static void no_drive(dfree* df) {
    *df = dfree{};
    df->df_sclus = NO_DRIVE;
  }

  smb_share share_;
};

}  // namespace

smb_open_file::smb_open_file(smb_share& share, smb_file* f, std::string path, ino_t ino)
    : share_(share), f_(f), path_(std::move(path)), ino_(ino) {
  share_.opened(this);
}

smb_open_file::~smb_open_file() {
  ahead_.stop();
  if (f_ != nullptr) smb_close(f_);
  share_.closed(this);
}

long smb_open_file::read(void* buf, std::size_t n) {
  if (!smb_call_may_start()) return -1;
  long got = reads_ahead_ ? ahead_.read(helper_target(), f_, pos_, buf, n) : smb_read(f_, buf, n);
  int err = errno;
  smb_call_done();
  if (got < 0) {
    errno = share_.note_failure(err);
    return -1;
  }
  pos_ += got;
  return got;
}

long smb_open_file::write(const void* buf, std::size_t n) {
  if (!smb_call_may_start()) return -1;
  long done = send(buf, n);
  int err = errno;
  smb_call_done();
  if (done < 0) {
    errno = share_.note_failure(err);
    return -1;
  }
  pos_ += done;
  return done;
}

long smb_open_file::seek(long offset) {
  long long at = smb_seek(f_, offset);
  if (at >= 0) pos_ = at;
  return static_cast<long>(at);
}

long smb_open_file::length() {
  struct stat st {};
  if (smb_fstat(f_, &st) != 0) return fail(share_.note_failure(errno));
  return static_cast<long>(st.st_size);
}

int smb_open_file::stat(struct stat* st) {
  if (f_ == nullptr) return fail(EBADF);
  if (smb_fstat(f_, st) != 0) return fail(share_.note_failure(errno));
  return 0;
}

int smb_open_file::truncate(long size) { return smb_truncate(f_, size); }

int smb_open_file::close() {
  ahead_.stop();
  smb_file* f = f_;
  f_ = nullptr;
  return f != nullptr ? smb_close(f) : 0;
}

int smb_open_file::finish(long long) { return fail(EBADF); }

void smb_open_file::abandon() { close(); }

bool same_smb_file(const smb_location& a, const std::string& a_path, ino_t a_ino, const smb_location& b,
                   const std::string& b_path, ino_t b_ino) {
  if (strcasecmp(a.server.c_str(), b.server.c_str()) != 0 || a.port != b.port ||
      strcasecmp(a.share.c_str(), b.share.c_str()) != 0) {
    return false;
  }
  if (a_ino != 0 && b_ino != 0) return a_ino == b_ino;
  return strcasecmp(smb_join(a.folder, a_path).c_str(), smb_join(b.folder, b_path).c_str()) == 0;
}

bool claims_smb_value(std::string_view value) {
  std::string text(value.substr(0, 6));
  return is_smb_url(text.c_str());
}

std::unique_ptr<drive> make_smb_drive(char letter, std::string_view value) {
  return std::make_unique<smb_drive>(letter, value);
}

}  // namespace dos

// The DOS services on a server drive (sftp_drive.h); the destination of a copy is in
// sftp_upload.cpp.
#include "platform/dos/sftp_drive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/dos/files.h"
#include "platform/dos/sftp_file.h"
#include "platform/dos/sftp_interrupt.h"
#include "platform/dos/sftp_walk.h"

namespace dos {

namespace {

constexpr std::uint32_t FA_RDONLY = 0x01;

int fail_with(int error) {
  errno = error;
  return -1;
}


bool read_only(const sftp::attrs& a) { return (a.permissions & 0222) == 0; }

void no_drive(dfree* df) {
  df->df_avail = df->df_total = 0;
  df->df_bsec = 0;
  df->df_sclus = NO_DRIVE;
}

// A server that cannot measure its disk is taken as having room: the copy then fails as
// on a full disk if it has not, and loses nothing.
void room_unknown(dfree* df) {
  df->df_avail = df->df_total = UINT64_MAX;
  df->df_bsec = 1;
  df->df_sclus = 1;
}

void measure(sftp_connection& c, const std::string& folder, dfree* df) {
  sftp::vfs_figures v;
  if (after_wait(c.session().statvfs(folder, v)) == 0) {
    df->df_avail = v.bavail;
    df->df_total = v.blocks;
    df->df_bsec = static_cast<std::uint32_t>(v.frsize != 0 ? v.frsize : v.bsize);
    df->df_sclus = 1;
    return;
  }
  if (c.session().usable()) return room_unknown(df);
  no_drive(df);
}

// A source must be a regular file: a device or a FIFO on the server has no end to copy.
int refuse_non_file(const sftp::attrs& a) {
  if (S_ISDIR(a.permissions)) return EISDIR;
  if (!S_ISREG(a.permissions)) return ENXIO;
  return 0;
}

int add_file(sftp_connection& c, const std::string& handle, const server_entry& e, bool writes) {
  int h = add_drive_file(std::make_unique<server_file>(c, handle, e.a, e.path(), writes));
  if (h < 0) {
    const int error = errno;
    c.session().close(handle);
    errno = error;
  }
  return h;
}

}  // namespace

bool claims_sftp(std::string_view value) { return is_sftp_value(value); }

std::unique_ptr<drive> make_sftp_drive(char letter, std::string_view value) {
  return std::make_unique<sftp_drive>(letter, value);
}

sftp_drive::sftp_drive(char letter, std::string_view value) : letter_(letter), value_(value) {
  std::string why;
  readable_ = parse_sftp_value(value, where_, why);
  if (!readable_) {
    malformed_ = std::string("BRAVEL_DRIVE_") + letter + ": " + sftp_value_shown(value_) + ": " + why;
    return;
  }
  c_ = &connection_to(where_);
}

sftp_connection* sftp_drive::ready() {
  if (c_ == nullptr) {
    errno = ENOENT;  // no drive
    return nullptr;
  }
  if (!find_root(*c_, where_, root_)) {
    errno = root_.error;
    return nullptr;
  }
  return c_;
}

const server_entry& sftp_drive::entry(const char* path) {
  const server_entry& e = resolve_on_server(*c_, root_, letter_, path);
  end_if_interrupted();
  return e;
}

const char* sftp_drive::reason() const {
  if (!readable_) return malformed_.c_str();
  return c_->reason();
}

void sftp_drive::end() {
  if (c_ != nullptr) c_->end();
}

int sftp_drive::open(const char* path, int access) {
  sftp_connection* c = ready();
  if (c == nullptr) return -1;
  const server_entry& e = entry(path);
  if (e.error != 0) return fail_with(e.error);
  if (!e.exists) return fail_with(ENOENT);
  if (int error = refuse_non_file(e.a)) return fail_with(error);
  const bool writes = (access & 3) != O_RDONLY;
  std::uint32_t flags = writes ? sftp::FXF_WRITE : sftp::FXF_READ;
  std::string handle;
  if (after_wait(c->session().open(e.path(), flags, {}, handle)) != 0) return -1;
  return add_file(*c, handle, e, writes);
}

int sftp_drive::creat(const char* path, int attrib) {
  sftp_connection* c = ready();
  if (c == nullptr) return -1;
  const server_entry& e = entry(path);
  if (e.error != 0) return fail_with(e.error);
  if (e.name.empty()) return fail_with(EISDIR);
  std::string handle;
  if (e.exists) {
    if (int error = refuse_non_file(e.a)) return fail_with(error);
    if (read_only(e.a)) return fail_with(EACCES);
    if (after_wait(c->session().open(e.path(), sftp::FXF_WRITE | sftp::FXF_TRUNC, {}, handle)) != 0) return -1;
  } else {
    sftp::attrs mode;
    mode.flags = sftp::FILEXFER_ATTR_PERMISSIONS;
    mode.permissions = (static_cast<std::uint32_t>(attrib) & FA_RDONLY) != 0 ? 0444 : 0666;
    std::uint32_t flags = sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL;
    if (after_wait(c->session().open(e.path(), flags, mode, handle)) != 0) return -1;
    server_listing_added(*c, e.folder, e.name);
  }
  server_entry made = e;
  made.a.permissions = S_IFREG | 0600;
  return add_file(*c, handle, made, true);
}

int sftp_drive::access(const char* path, int mode) {
  if (ready() == nullptr) return -1;
  const server_entry& e = entry(path);
  if (e.error != 0) return fail_with(e.error);
  if (!e.exists) return fail_with(ENOENT);
  // Mode 2 asks for write permission, which only the read-only attribute takes away.
  if ((mode & 2) != 0 && read_only(e.a)) return fail_with(EACCES);
  return 0;
}

int sftp_drive::mkdir(const char* path) {
  sftp_connection* c = ready();
  if (c == nullptr) return -1;
  const server_entry& e = entry(path);
  if (e.error != 0) return fail_with(e.error);
  if (e.exists) return fail_with(EEXIST);
  sftp::attrs mode;
  mode.flags = sftp::FILEXFER_ATTR_PERMISSIONS;
  mode.permissions = 0777;  // the server's umask applies
  if (after_wait(c->session().mkdir(e.path(), mode)) != 0) return -1;
  server_listing_added(*c, e.folder, e.name);
  return 0;
}

std::FILE* sftp_drive::fopen(const char* path, const char* mode) {
  // The program takes streams only to read a file's length; one on a server file is
  // made on its handle's own descriptor, which moves no bytes (handles.h).
  if (mode == nullptr || std::strpbrk(mode, "wa+") != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int h = open(path, O_RDONLY);
  if (h < 0) return nullptr;
  std::FILE* stream = ::fdopen(h, "r");
  if (stream == nullptr) {
    const int error = errno;
    dos::close(h);
    errno = error;
  }
  return stream;
}

bool sftp_drive::is_device(const char* path) {
  if (ready() == nullptr) return false;
  const server_entry& e = entry(path);
  return e.exists && (S_ISCHR(e.a.permissions) || S_ISBLK(e.a.permissions));
}

bool sftp_drive::same_file(int handle, const char* path) {
  server_file* f = server_file_of(handle);
  sftp_connection* c = ready();
  if (f == nullptr || c == nullptr || &f->connection() != c) return false;
  const server_entry& e = entry(path);
  if (!e.exists) return false;
  std::string one, other;
  return after_wait(c->session().realpath(f->path(), one)) == 0 && after_wait(c->session().realpath(e.path(), other)) == 0 &&
         one == other;
}

void sftp_drive::getdfree_path(const char* path, dfree* df) {
  sftp_connection* c = ready();
  if (c == nullptr) return no_drive(df);
  // The folder that receives the file, or the deepest one the walk reached: the step
  // that opens or creates it then reports a failure.
  const server_entry& e = entry(path);
  if (!c->session().usable()) return no_drive(df);
  measure(*c, e.folder.empty() ? root_.canonical : e.folder, df);
}

void sftp_drive::getdfree_drive(char, dfree* df) {
  sftp_connection* c = ready();
  if (c == nullptr) return no_drive(df);
  measure(*c, root_.canonical, df);
}

}  // namespace dos

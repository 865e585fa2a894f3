// The destination of a copy on a server drive: nothing on the server is lost.
//
// The copy is written to a hidden name of fixed length in the destination's folder
// (".bravel-" and 16 hexadecimal digits, made with CREAT|EXCL and mode 0600), flushed
// with fsync@openssh.com where the server offers it, given its final mode (the source's
// bits under the umask for a new file, the old file's for a replaced one), and only then
// takes the destination's name: a new file by a plain RENAME, once the name is seen to
// be still free (OpenSSH's server carries RENAME out with a link and an unlink and so
// refuses a name that appeared even after that look; another server may not); a
// replaced file by posix-rename@openssh.com over the name, or, without it, by moving the
// old file to a second hidden name, renaming the new one into place and removing the old
// (moved back should the middle step fail), so that one whole version is always under
// the name or under the hidden one.
//
// The host drives' rule decides the rest (replace_way.h): where the old file's owner or
// group differ from the new file's and FSETSTAT cannot set them, the hidden file is a
// staging copy, written over the old file in place once it is whole; where no hidden
// file can be made beside it, the old file is written over directly.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/ending_signals.h"
#include "platform/dos/handles.h"
#include "platform/dos/replace.h"
#include "platform/dos/sftp_drive.h"
#include "platform/dos/sftp_file.h"
#include "platform/dos/sftp_interrupt.h"
#include "platform/dos/temporary.h"
#include "platform/dos/undo.h"

namespace dos {

namespace {

int fail_with(int error) {
  errno = error;
  return -1;
}


// A server's refusal of an extension it offers only by name (sftp-server -P) is no fault.
bool refused(int error) { return error == EOPNOTSUPP || error == EACCES; }

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class server_destination final : public server_file, public server_tidy {
 public:
  server_destination(sftp_drive& drive, sftp_connection& c, destination& d, const server_entry& e)
      : server_file(c, {}, e.a, e.path(), true), drive_(drive), d_(d), folder_(e.folder), name_(e.name),
        exists_(e.exists), old_(e.a) {}
  ~server_destination() override { let_go(); }

  // Makes the hidden file and decides the way; 0, or -1 with nothing left on the server.
  int prepare(long long source_length, mode_t source_mode);
  replace_way way() const { return way_; }

  int finish(long long length) override;
  void abandon() override;
  int close() override {
    abandon();
    return 0;
  }
  void tidy() override;

 private:
  std::string hidden_path(const char* hidden) const { return join_server(folder_, hidden); }
  // The hidden file exists (or its request is on its way) from here to forget_hidden.
  int make_hidden();
  // Removes the hidden file; false when the server could not (it stays named in hidden_).
  bool forget_hidden();
  std::string left_behind() const;
  void let_go();
  int take_name();
  int rename_over_old();
  void put_old_back();
  int write_over_old(long long length);
  int flush(const std::string& handle);

  sftp_drive& drive_;
  destination& d_;
  std::string folder_, name_;
  bool exists_;
  sftp::attrs old_;
  replace_way way_ = replace_way::rename;
  std::string hidden_;        // the hidden file's name while it is there
  std::string aside_;         // the old file's hidden name while it steps aside
  std::uint32_t final_mode_ = 0600;
  bool held_ = false;
};

int server_destination::make_hidden() {
  char name[32];
  make_temporary_name(name, sizeof name, false);
  hidden_ = name;
  // Before the file can exist, an interruption is left to the loop, and the file is named
  // should the program end on a signal while it is there.
  {
    ending_signals_blocked blocked;
    hold_interruptions(this);
    held_ = true;
    undo_note(("bravel: " + left_behind() + "\n").c_str());
  }
  sftp::attrs mode;
  mode.flags = sftp::FILEXFER_ATTR_PERMISSIONS;
  mode.permissions = 0600;
  // Readable too: a staging copy is read back when it is written over the old file.
  const std::uint32_t flags = sftp::FXF_READ | sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL;
  std::string handle;
  if (after_wait(c_.session().open(hidden_path(name), flags, mode, handle)) != 0) {
    const int error = errno;
    hidden_.clear();
    let_go();
    errno = error;
    return -1;
  }
  // The file owns the handle from here: closing it closes the hidden file.
  use_handle(handle, true);
  return 0;
}

bool server_destination::forget_hidden() {
  const bool gone = hidden_.empty() || c_.session().remove(hidden_path(hidden_.c_str())) == 0 || errno == ENOENT;
  if (gone) hidden_.clear();
  return gone;
}

// "the temporary file sftp://host/folder/.bravel-... stays on the server", control bytes
// of the folder's name shown as '?'.
std::string server_destination::left_behind() const {
  std::string url = drive_.value();
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::string where = hidden_path(hidden_.c_str());
  if (where.compare(0, drive_.root().canonical.size(), drive_.root().canonical) == 0) {
    where.erase(0, drive_.root().canonical.size());
  }
  std::string line = "the temporary file " + url + (where.empty() || where[0] == '/' ? "" : "/") + where +
                     " stays on the server";
  for (char& ch : line) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  }
  return line;
}

void server_destination::let_go() {
  undo_note(nullptr);
  if (held_) {
    held_ = false;
    release_interruptions(this);
  }
}

int server_destination::prepare(long long source_length, mode_t source_mode) {
  final_mode_ = exists_ ? (old_.permissions & 07777) : ((source_mode & 0777) & ~current_umask());
  replace_facts facts;
  facts.exists = exists_;
  facts.on_drive = true;
  facts.temporary_made = make_hidden() == 0;
  const int made_error = errno;
  if (!facts.temporary_made && !exists_) return fail_with(made_error);
  if (facts.temporary_made && exists_ && (old_.flags & sftp::FILEXFER_ATTR_UIDGID) != 0) {
    sftp::attrs now;
    if (after_wait(c_.session().fstat(handle_, now)) != 0) return -1;
    if (now.uid != old_.uid || now.gid != old_.gid) {
      sftp::attrs owner;
      owner.flags = sftp::FILEXFER_ATTR_UIDGID;
      owner.uid = old_.uid;
      owner.gid = old_.gid;
      facts.owner_kept = after_wait(c_.session().fsetstat(handle_, owner)) == 0;
    }
  }
  if (exists_) {
    sftp::vfs_figures v;
    if (c_.session().offered().statvfs && after_wait(c_.session().statvfs(folder_, v)) == 0) {
      const unsigned long long unit = v.frsize != 0 ? v.frsize : v.bsize;
      facts.fits_beside = static_cast<unsigned long long>(source_length) <= v.bavail * unit;
    }
  }
  facts.folder_allows_rename = facts.temporary_made;
  facts.staging_room = facts.temporary_made && facts.fits_beside;
  way_ = choose_replacement(facts);
  if (way_ != replace_way::direct) return 0;
  // Straight over the old file: nothing hidden is needed.
  if (facts.temporary_made) {
    server_file::close();
    forget_hidden();
  }
  let_go();
  std::string handle;
  if (after_wait(c_.session().open(path_, sftp::FXF_WRITE, {}, handle)) != 0) return -1;
  use_handle(handle, true);
  return 0;
}

int server_destination::flush(const std::string& handle) {
  if (!c_.session().offered().fsync) return 0;
  if (after_wait(c_.session().fsync(handle)) == 0 || refused(errno)) return 0;
  return -1;
}

// The hidden file takes the name: never over a file that appeared meanwhile.
int server_destination::take_name() {
  const std::string target = path_;
  if (!exists_) {
    if (after_wait(c_.session().rename(hidden_path(hidden_.c_str()), target)) != 0) {
      const int error = errno;
      sftp::attrs there;
      if (c_.session().lstat(target, there) == 0) d_.why = "a file of that name appeared on the server meanwhile";
      errno = error;
      return -1;
    }
    server_listing_added(c_, folder_, name_);
    hidden_.clear();
    return 0;
  }
  return rename_over_old();
}

int server_destination::rename_over_old() {
  const std::string from = hidden_path(hidden_.c_str());
  if (after_wait(c_.session().posix_rename(from, path_)) == 0) {
    hidden_.clear();
    return 0;
  }
  if (!refused(errno)) return -1;
  // Without posix-rename: the old file steps aside under a second hidden name first.
  char aside[32];
  make_temporary_name(aside, sizeof aside, false);
  const std::string old_aside = hidden_path(aside);
  aside_ = aside;
  if (after_wait(c_.session().rename(path_, old_aside)) != 0) {
    aside_.clear();
    return -1;
  }
  if (after_wait(c_.session().rename(from, path_)) != 0) {
    const int error = errno;
    put_old_back();
    errno = error;
    return -1;
  }
  hidden_.clear();
  if (after_wait(c_.session().remove(old_aside)) != 0) {
    d_.notes.push_back("the old file could not be removed: it is on the server as " + old_aside);
  }
  aside_.clear();
  return 0;
}

// Staged: the hidden file holds the whole copy; it is written over the old file in place.
int server_destination::write_over_old(long long length) {
  std::string old_handle;
  if (after_wait(c_.session().open(path_, sftp::FXF_WRITE, {}, old_handle)) != 0) return -1;
  sftp::reader from;
  sftp::writer to;
  from.start(c_.session(), handle_, 0);
  to.start(c_.session(), old_handle, 0);
  std::string buf(1 << 20, '\0');
  int result = 0;
  for (;;) {
    long n = after_wait(static_cast<int>(from.read(buf.data(), buf.size())));
    if (n < 0 || (n > 0 && after_wait(static_cast<int>(to.write(buf.data(), static_cast<std::size_t>(n)))) < 0)) {
      result = -1;
      break;
    }
    if (n == 0) break;
  }
  from.stop();
  sftp::attrs size;
  size.flags = sftp::FILEXFER_ATTR_SIZE;
  size.size = static_cast<std::uint64_t>(length);
  if (result == 0 && (after_wait(to.finish()) != 0 || after_wait(c_.session().fsetstat(old_handle, size)) != 0 ||
                      flush(old_handle) != 0)) {
    result = -1;
  }
  const int error = errno;
  if (after_wait(c_.session().close(old_handle)) != 0 && result == 0) return -1;
  errno = error;
  return result;
}

int server_destination::finish(long long length) {
  if (settle() != 0) {
    abandon();
    return -1;
  }
  if (way_ == replace_way::direct) {
    int r = flush(handle_);
    const int error = errno;
    if (server_file::close() != 0 && r == 0) return -1;
    errno = error;
    return r;
  }
  if (flush(handle_) != 0) {
    abandon();
    return -1;
  }
  if (way_ == replace_way::staged) {
    if (write_over_old(length) != 0) {
      const int error = errno;
      char kept[32];
      make_temporary_name(kept, sizeof kept, true);
      if (c_.session().rename(hidden_path(hidden_.c_str()), hidden_path(kept)) == 0) {
        hidden_.clear();
        d_.notes.push_back("the old file now mixes old and new bytes; the whole copy is kept on the server as " +
                           hidden_path(kept));
      }
      abandon();
      errno = error;
      return -1;
    }
    server_file::close();
    forget_hidden();
    let_go();
    return 0;
  }
  sftp::attrs mode;
  mode.flags = sftp::FILEXFER_ATTR_PERMISSIONS;
  mode.permissions = final_mode_;
  if (after_wait(c_.session().fsetstat(handle_, mode)) != 0 || server_file::close() != 0) {
    abandon();
    return -1;
  }
  // The copy takes its name only in the folder its path leads to now.
  server_entry now = walk_on_server(c_, drive_.root(), d_.path.c_str());
  end_if_interrupted();
  if (now.error != 0 || now.folder != folder_) {
    d_.folder_moved = true;
    abandon();
    return fail_with(ENOENT);
  }
  // A file that took the name meanwhile is someone else's. OpenSSH's RENAME would refuse
  // it too, but the protocol lets a server's RENAME replace it.
  if (!exists_ && now.exists) {
    d_.why = "a file of that name appeared on the server meanwhile";
    abandon();
    return fail_with(EEXIST);
  }
  if (take_name() != 0) {
    abandon();
    return -1;
  }
  let_go();
  return 0;
}

void server_destination::abandon() {
  const int error = errno;
  // A server that has stopped answering does not hold the end up for long.
  c_.session().tidy_within(tidy_ms);
  server_file::close();
  // Only a server that has gone or stopped answering keeps the file: standard error names it.
  if (way_ != replace_way::direct && !forget_hidden()) {
    d_.notes.push_back(left_behind());
    hidden_.clear();
  }
  c_.session().tidy_within(0);
  let_go();
  errno = error;
}

void server_destination::put_old_back() {
  if (aside_.empty()) return;
  if (c_.session().rename(hidden_path(aside_.c_str()), path_) != 0) {
    d_.notes.push_back("the old file could not be put back: it is on the server as " + hidden_path(aside_.c_str()));
  }
  aside_.clear();
}

void server_destination::tidy() {
  c_.session().tidy_within(tidy_ms);
  server_file::close();
  // The old file back under its name, unless the new one has taken it.
  if (!hidden_.empty()) put_old_back();
  if (!aside_.empty()) c_.session().remove(hidden_path(aside_.c_str()));
  // A file that cannot be removed keeps its note: the ending names it.
  if (forget_hidden()) undo_note(nullptr);
  held_ = false;
}

}  // namespace

int sftp_drive::open_destination(destination& d, const char* path, int source) {
  d = destination{};
  sftp_connection* c = ready();
  if (c == nullptr) return -1;
  const server_entry& e = entry(path);
  if (e.error != 0) return fail_with(e.error);
  if (e.name.empty()) return fail_with(EISDIR);
  if (e.found_absent && e.exists) return fail_with(EEXIST);
  if (e.exists) {
    if (S_ISDIR(e.a.permissions)) return fail_with(EISDIR);
    if (S_ISBLK(e.a.permissions)) return fail_with(ENOTBLK);
    if (!S_ISREG(e.a.permissions)) return fail_with(EINVAL);
    if ((e.a.permissions & 0222) == 0) return fail_with(EACCES);
    // A file the user may not write is refused as a DOS create would refuse it, even
    // where the folder would allow a rename.
    std::string probe;
    if (after_wait(c->session().open(e.path(), sftp::FXF_WRITE, {}, probe)) != 0) return -1;
    after_wait(c->session().close(probe));
  }
  struct stat src {};
  stat_handle(source, &src);
  d.exists = e.exists;
  d.path = path;
  auto out = std::make_unique<server_destination>(*this, *c, d, e);
  if (out->prepare(src.st_size, src.st_mode) != 0) {
    out->abandon();
    return -1;
  }
  const replace_way way = out->way();
  d.fd = add_drive_file(std::move(out));
  // The program writes over the old file only when it is done directly; a staged copy
  // is written over it by the drive itself at the end.
  d.in_place = way == replace_way::direct;
  d.way = d.in_place ? replace_way::direct : replace_way::rename;
  return d.fd;
}

}  // namespace dos

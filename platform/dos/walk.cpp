// Walking a path on folder descriptors (walk.h says what and why).
#include "platform/dos/walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/dos/dospath.h"
#include "platform/dos/drives.h"
#include "platform/dos/host_listing.h"
#include "platform/dos/strings.h"

namespace dos {

void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

constexpr int max_links = 40;
// A folder held only as a place to walk on: never followed if it is a link, never opened
// for reading.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A component still to be walked. Names from a link's target are the host's own: they
// match exactly, and each must exist (a link to nothing leads nowhere). On a host path
// `typed` is the component as the user typed it, when that is not `name`.
struct part {
  std::string name;
  bool from_link;
  std::string typed{};
};

using parts = std::vector<std::string>;

bool same_name_any_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The name under which `name` exists in the folder, with its lstat in st: itself when an
// entry has exactly that name, else (unless exact) the entry that equals it without
// regard to ASCII case, the first in byte order when several do (listing.h). The folder
// is listed only when the exact name is missing, and then once per run. Empty when
// there is none; *error is set too when the folder could not be listed for a reason of
// its own (no descriptor or memory left, a failing disk): that is no answer. A folder the
// user may search but not read has, for this look, no other names.
std::string find_entry(int folder, const std::string& name, bool exact, struct stat& st, int* error) {
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  if (exact) return {};
  const folder_listing* listing = host_listing(folder);
  if (listing == nullptr) {
    if (errno != EACCES && errno != EPERM) *error = errno;
    return {};
  }
  name_lookup found = listing->find(name);
  if (found.how == name_match::none) return {};
  std::string entry(found.name);
  // Listed earlier in the run: the entry may have gone since.
  if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return entry;
}

bool read_link(int folder, const std::string& name, std::string& target) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(folder, name.c_str(), buf, sizeof buf);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) >= sizeof buf) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buf, static_cast<std::size_t>(n));
  return true;
}

// A link in /proc (fd/N, cwd, root, exe...) is not a path but a handle on an open file:
// its text says nothing of where it leads.
bool in_proc(int folder) {
  struct statfs fs;
  return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

int dup_folder(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

std::string join(std::string path, const std::string& name) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// The components of an absolute path with "." and ".." applied, ".." never above "/".
parts lexical(std::string_view path) {
  parts out;
  dospath::for_each_component(std::string(path).c_str(), [&](std::string_view c) {
    if (c.empty() || c == ".") return;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      return;
    }
    out.emplace_back(c);
  });
  return out;
}

// The components of rest when `path` lies in or below `root`.
bool below(const parts& path, const parts& root, parts& rest) {
  if (path.size() < root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (path[i] != root[i]) return false;
  }
  rest.assign(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end());
  return true;
}

std::string working_directory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string("/");
}

// A drive's root in the two forms a link may name it by: as the variable gives it (made
// absolute) and its canonical path. The canonical path is taken once per root.
struct drive_folder {
  parts given;
  parts canonical;
};

const drive_folder& folder_of(const std::string& root) {
  struct cached {
    std::string root;
    drive_folder folder;
  };
  static std::vector<cached> known;
  for (const cached& c : known) {
    if (c.root == root) return c.folder;
  }
  std::string absolute = root[0] == '/' ? root : join(working_directory(), root);
  drive_folder f;
  f.given = lexical(absolute);
  if (char* real = ::realpath(root.c_str(), nullptr)) {
    f.canonical = lexical(real);
    std::free(real);
  } else {
    f.canonical = f.given;
  }
  known.push_back({root, f});
  return known.back().folder;
}

std::string text_of(const parts& names) {
  std::string out;
  for (const std::string& n : names) out = join(out, n);
  return out;
}

class walker {
 public:
  walker(walked_path& out, bool on_drive) : out_(out), on_drive_(on_drive) {}

  // Walks the components from start, which is the drive's root or the host path's base.
  void run(unique_fd start, std::deque<part> pending, std::string base) {
    base_ = std::move(base);
    start_ = std::move(start);
    unique_fd cur(dup_folder(start_.get()));
    if (!cur) return fail(errno, std::move(cur), {});
    pending_ = std::move(pending);
    while (!pending_.empty()) {
      part c = std::move(pending_.front());
      pending_.pop_front();
      if (c.name == "..") {  // on a host path only: a drive's are applied before the walk
        unique_fd up(::openat(cur.get(), "..", folder_flags));
        if (!up) return fail(errno, std::move(cur), c.name);
        cur = std::move(up);
        if (!c.from_link) names_.push_back(c.name);
        continue;
      }
      struct stat st;
      // A name typed in the host's own case is that entry, whatever else the folder holds.
      int error = 0;
      std::string entry = c.typed.empty() ? std::string() : find_entry(cur.get(), c.typed, true, st, &error);
      if (entry.empty()) entry = find_entry(cur.get(), c.name, c.from_link, st, &error);
      if (error != 0) return fail(error, std::move(cur), c.name);
      if (entry.empty()) {
        if (c.from_link || !pending_.empty()) return fail(ENOENT, std::move(cur), c.name);
        out_.folder = std::move(cur);
        out_.name = c.name;  // to be made: keeps the case it was given
        names_.push_back(c.name);
        return finish();
      }
      if (S_ISLNK(st.st_mode)) {
        if (!follow(cur, entry)) return;
        continue;
      }
      if (!c.from_link || on_drive_) names_.push_back(entry);
      if (on_drive_) walked_.push_back(entry);
      if (pending_.empty()) {
        out_.folder = std::move(cur);
        out_.name = entry;
        out_.exists = true;
        out_.st = st;
        return finish();
      }
      unique_fd next(::openat(cur.get(), entry.c_str(), folder_flags));
      if (!next) return fail(errno, std::move(cur), {});
      cur = std::move(next);
    }
    // Nothing left: the path is the folder reached.
    if (::fstat(cur.get(), &out_.st) != 0) return fail(errno, std::move(cur), {});
    out_.folder = std::move(cur);
    out_.exists = true;
    finish();
  }

  // The drive's root, as drive_root gives it; its two forms are worked out only when a
  // link is met (most walks meet none and need not ask the host for the canonical path).
  void set_drive(const std::string& root) { root_ = root; }

 private:
  // Reads the link `entry` of cur and puts its target's components in front of what is
  // left; false (the walk has failed) when it cannot or may not be followed.
  bool follow(unique_fd& cur, const std::string& entry) {
    if (++links_ > max_links) return refuse(ELOOP, cur, entry);
    std::string target;
    if (!read_link(cur.get(), entry, target)) return refuse(errno, cur, entry);
    if (!on_drive_) {
      // The host's rules: the target is walked from the link's folder, or from "/".
      std::deque<part> next;
      dospath::for_each_component(target.c_str(), [&](std::string_view c) {
        if (!c.empty() && c != ".") next.push_back({std::string(c), true});
      });
      for (auto it = next.rbegin(); it != next.rend(); ++it) pending_.push_front(*it);
      if (target[0] == '/') {
        unique_fd top(::open("/", folder_flags));
        if (!top) return refuse(errno, cur, entry);
        cur = std::move(top);
      }
      return true;
    }
    if (in_proc(cur.get())) return refuse(EXDEV, cur, entry);
    const drive_folder& drive = folder_of(root_);
    // Where the link leads, as a path: from the host's root, or from the link's folder.
    parts where = target[0] == '/' ? lexical(target)
                                   : lexical(text_of(drive.given) + "/" + text_of(walked_) + "/" + target);
    parts rest;
    if (!below(where, drive.given, rest) && !below(where, drive.canonical, rest)) {
      return refuse(EXDEV, cur, entry);
    }
    // Inside: the rest is walked from the root again.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) pending_.push_front({*it, true});
    unique_fd root(dup_folder(start_.get()));
    if (!root) return refuse(errno, cur, entry);
    cur = std::move(root);
    walked_.clear();
    names_.clear();
    return true;
  }

  bool refuse(int error, unique_fd& cur, const std::string& at) {
    fail(error, std::move(cur), at);
    return false;
  }

  // Stops the walk: the path names nothing that can be opened or created.
  void fail(int error, unique_fd cur, const std::string& at) {
    out_.error = error;
    out_.folder = std::move(cur);
    if (!at.empty()) names_.push_back(at);
    for (const part& p : pending_) {
      if (!p.from_link) names_.push_back(p.name);
    }
    pending_.clear();
    finish();
  }

  void finish() {
    std::string host = base_;
    for (const std::string& n : names_) host = join(host, n);
    out_.host = std::move(host);
  }

  walked_path& out_;
  bool on_drive_;
  std::string root_;
  unique_fd start_;
  std::string base_;
  std::deque<part> pending_;
  parts walked_;  // on a drive: the exact names below the root of the folders walked
  parts names_;   // what the host path for messages shows after its base
  int links_ = 0;
};

bool walk_drive(char letter, const char* p, walked_path& out) {
  std::string root = drive_root(letter);
  if (root.empty()) {
    out.error = errno = ENOENT;
    return false;
  }
  // "." and ".." are applied to the DOS path before the walk: ".." never climbs above
  // the root, and "C:FOO" is C:\FOO (every drive's current folder is its root).
  std::deque<part> pending;
  dospath::for_each_component(p, [&](std::string_view c) {
    c = dospath::dos_name(c);
    if (c.empty() || c == ".") return;
    if (c == "..") {
      if (!pending.empty()) pending.pop_back();
      return;
    }
    pending.push_back({std::string(c), false});
  });
  unique_fd start(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));  // the root may be a link
  if (!start) {
    out.error = errno;
    std::string host = root;
    for (const part& c : pending) host = join(host, c.name);
    out.host = host;
    return true;
  }
  walker w(out, true);
  w.set_drive(root);
  w.run(std::move(start), std::move(pending), root);
  return true;
}

bool walk_host(const char* p, const char* typed, walked_path& out) {
  bool absolute = dospath::is_separator(*p);
  bool any = *p != '\0';
  std::deque<part> pending;
  dospath::for_each_component(p, [&](std::string_view c) {
    if (!c.empty() && c != ".") pending.push_back({std::string(c), false});
  });
  if (typed != nullptr) {
    std::vector<std::string> as_typed;
    dospath::for_each_component(dospath::skip_blanks(typed), [&](std::string_view c) {
      if (!c.empty() && c != ".") as_typed.emplace_back(c);
    });
    // Only the same names in other letters: anything else is not how this path was typed.
    if (as_typed.size() == pending.size()) {
      for (std::size_t i = 0; i < as_typed.size(); ++i) {
        if (as_typed[i] != pending[i].name && same_name_any_case(as_typed[i], pending[i].name)) {
          pending[i].typed = as_typed[i];
        }
      }
    }
  }
  unique_fd start(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!start) {
    out.error = errno;
    return true;
  }
  walker w(out, false);
  w.run(std::move(start), std::move(pending), absolute ? "/" : "");
  if (!any) {
    out.error = ENOENT;  // the empty path names nothing, as on the host
    out.exists = false;
  } else if (out.host.empty()) {
    out.host.assign(1, '.');  // not = ".": GCC 12 warns falsely (-Wrestrict) on that in release builds
  }
  return true;
}

}  // namespace

bool walk_path(const char* dospath, walked_path& out, const char* typed) {
  out = walked_path{};
  if (dospath == nullptr) {
    out.error = errno = ENOENT;
    return false;
  }
  const char* p = dospath::skip_blanks(dospath);
  // A drive named by a character past ASCII has no letter, so no drive behind it.
  if (const std::size_t n = dospath::drive_length(p)) return walk_drive(n == 2 ? p[0] : '\0', p + n, out);
  return walk_host(p, typed, out);
}

}  // namespace dos

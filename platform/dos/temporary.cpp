// Unnamed and hidden temporary files, and the leftovers of earlier runs (temporary.h).
#include "platform/dos/temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/dos/host_listing.h"
#include "platform/dos/undo.h"

namespace dos {

namespace {

constexpr char hidden_prefix[] = ".bravel-";
constexpr char keep_prefix[] = ".bravel-keep-";
constexpr int hex_digits = 16;
constexpr time_t leftover_age = 24 * 60 * 60;

// Kept by a file under a hidden name until its end: nobody else can read a copy while
// it is written, nor what a killed run leaves.
constexpr mode_t private_mode = 0600;

// A name of fixed length after prefix, different from one call and one run to the next.
void make_name(char* out, std::size_t size, const char* prefix) {
  static unsigned long long counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                         (static_cast<unsigned long long>(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  std::snprintf(out, size, "%s%016llx", prefix, x);
}

bool is_hidden_name(std::string_view name) {
  const std::string_view prefix(hidden_prefix, sizeof hidden_prefix - 1);
  if (name.size() != prefix.size() + hex_digits || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Makes an entry under a fresh hidden name with make (0 on success, else errno set),
// trying another name while the one tried is taken. The entry and its place in the undo
// list appear together, with the ending signals held back.
template <typename Make>
int under_hidden_name(temporary& t, Make make) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    make_name(t.hidden, sizeof t.hidden, hidden_prefix);
    ending_signals_blocked blocked;
    if (make() == 0) {
      t.undo_slot = undo_add(t.dirfd, t.hidden);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  t.hidden[0] = '\0';
  return -1;
}

// The hidden name is gone (renamed, or removed): so is its undo entry.
void forget_hidden_name(temporary& t) {
  undo_drop(t.undo_slot);
  t.undo_slot = -1;
  t.hidden[0] = '\0';
}

struct proc_name {
  char text[32];
  explicit proc_name(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

int link_unnamed(int fd, int dirfd, const char* name) {
  int r = ::linkat(AT_FDCWD, proc_name(fd).text, dirfd, name, AT_SYMLINK_FOLLOW);
  // No /proc: the descriptor itself can be linked where the user may do that.
  if (r != 0 && errno == ENOENT) r = ::linkat(fd, "", dirfd, name, AT_EMPTY_PATH);
  return r;
}

// The hidden name onto name, never replacing it.
int move_without_replacing(temporary& t, const char* name) {
  if (::renameat2(t.dirfd, t.hidden, t.dirfd, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(t.dirfd, t.hidden, t.dirfd, name, 0) == 0) {
    ::unlinkat(t.dirfd, t.hidden, 0);
    return 0;
  }
  if (errno == EEXIST) return -1;
  struct stat st;
  if (::fstatat(t.dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(t.dirfd, t.hidden, t.dirfd, name);
}

}  // namespace

int make_temporary(temporary& t, int dirfd, int flags, mode_t mode) {
  t = temporary{};
  t.dirfd = dirfd;
  // Never O_EXCL: that would forbid linking the file into the folder later.
  t.fd = ::openat(dirfd, ".", O_TMPFILE | flags | O_CLOEXEC, mode);
  if (t.fd >= 0) return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  return under_hidden_name(t, [&] {
    t.fd = ::openat(dirfd, t.hidden, flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, private_mode);
    return t.fd >= 0 ? 0 : -1;
  });
}

int name_temporary(temporary& t) {
  if (t.hidden[0] != '\0') return 0;
  return under_hidden_name(t, [&] { return link_unnamed(t.fd, t.dirfd, t.hidden); });
}

int link_temporary(temporary& t, const char* name) {
  if (t.hidden[0] == '\0') return link_unnamed(t.fd, t.dirfd, name);
  ending_signals_blocked blocked;
  if (move_without_replacing(t, name) != 0) return -1;
  forget_hidden_name(t);
  return 0;
}

int rename_temporary(temporary& t, const char* name) {
  ending_signals_blocked blocked;
  if (::renameat(t.dirfd, t.hidden, t.dirfd, name) != 0) return -1;
  forget_hidden_name(t);
  return 0;
}

int keep_temporary(temporary& t, std::string* kept) {
  char name[40];
  for (int attempt = 0; attempt < 16; ++attempt) {
    make_name(name, sizeof name, keep_prefix);
    if (link_temporary(t, name) == 0) {
      *kept = name;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void remove_temporary(temporary& t) {
  int error = errno;
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  if (t.hidden[0] != '\0') {
    ending_signals_blocked blocked;
    ::unlinkat(t.dirfd, t.hidden, 0);
    forget_hidden_name(t);
  }
  errno = error;
}

void remove_leftovers(int dirfd, uid_t owner, std::vector<std::string>* removed) {
  // The run's listing of the folder: a folder that cannot be listed keeps what it has.
  const folder_listing* listing = host_listing(dirfd);
  if (listing == nullptr) return;
  const time_t now = ::time(nullptr);
  listing->for_each([&](std::string_view entry) {
    // Every name of a large folder passes here: only a hidden one is copied.
    if (!is_hidden_name(entry)) return;
    const std::string name(entry);
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_uid != owner || now - st.st_mtime <= leftover_age) return;
    if (::unlinkat(dirfd, name.c_str(), 0) == 0) removed->push_back(name);
  });
}

void make_temporary_name(char* out, std::size_t size, bool kept) {
  make_name(out, size, kept ? keep_prefix : hidden_prefix);
}

}  // namespace dos

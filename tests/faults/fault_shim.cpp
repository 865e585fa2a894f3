// libbravel_faults.so: makes chosen calls of the program fail, for the end-to-end fault
// tests. Loaded with LD_PRELOAD, it stands in front of the C library's read, write,
// open, fopen, malloc and calloc (and close, fdatasync, linkat, rename and unlink, through
// which a copy finishes its destination, and tcsetattr, which gives the terminal
// back), counts the program's own calls and fails the ones the
// environment names (tests/faults/fault_env.h); every other call goes on to the next
// definition (the C library, or AddressSanitizer's interceptors) unchanged. The program
// itself has no idea: its code has no test-only branch.
//
// Under AddressSanitizer the library sits in front of the sanitizer's runtime, which
// the runtime would refuse at start ("ASan runtime does not come first"); the tests set
// ASAN_OPTIONS=verify_asan_link_order=0. That order is what makes it work: malloc and
// calloc reach this library first and go on to the sanitizer's allocator, so every block
// still comes from it and its checks still hold. With the runtime first instead, its
// malloc would never reach this library at all.
//
// Nothing here may allocate through the interposed functions or call them recursively:
// the real functions are looked up once, and a tiny static arena answers the C library's
// own allocations while that lookup runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/faults/fault_env.h"

namespace {

using read_fn = ssize_t (*)(int, void*, size_t);
using write_fn = ssize_t (*)(int, const void*, size_t);
using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using fopen_fn = FILE* (*)(const char*, const char*);
using malloc_fn = void* (*)(size_t);
using calloc_fn = void* (*)(size_t, size_t);
using realloc_fn = void* (*)(void*, size_t);
using free_fn = void (*)(void*);
using close_fn = int (*)(int);
using fdatasync_fn = int (*)(int);
using linkat_fn = int (*)(int, const char*, int, const char*, int);
using rename_fn = int (*)(const char*, const char*);
using unlink_fn = int (*)(const char*);
using unlinkat_fn = int (*)(int, const char*, int);
using renameat_fn = int (*)(int, const char*, int, const char*);
using renameat2_fn = int (*)(int, const char*, int, const char*, unsigned);
using tcsetattr_fn = int (*)(int, int, const termios*);

read_fn real_read;
write_fn real_write;
open_fn real_open;
open_fn real_open64;
openat_fn real_openat;
openat_fn real_openat64;
fopen_fn real_fopen;
fopen_fn real_fopen64;
malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;
close_fn real_close;
fdatasync_fn real_fdatasync;
fdatasync_fn real_fsync;
linkat_fn real_linkat;
rename_fn real_rename;
unlink_fn real_unlink;
unlinkat_fn real_unlinkat;
renameat_fn real_renameat;
renameat2_fn real_renameat2;
tcsetattr_fn real_tcsetattr;

// While dlsym runs, the C library may ask for a few bytes; they come from here and are
// never given back.
alignas(std::max_align_t) unsigned char arena[8192];
size_t arena_used = 0;
bool resolving = false;

bool in_arena(const void* p) {
  auto* b = static_cast<const unsigned char*>(p);
  return b >= arena && b < arena + sizeof arena;
}

void* arena_alloc(size_t n) {
  constexpr size_t align = alignof(std::max_align_t);
  n = (n + align - 1) / align * align;
  if (arena_used + n > sizeof arena) return nullptr;
  void* p = arena + arena_used;
  arena_used += n;
  return p;
}

template <typename F>
void lookup(F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void resolve() {
  if (real_free != nullptr || resolving) return;
  resolving = true;
  lookup(real_read, "read");
  lookup(real_write, "write");
  lookup(real_open, "open");
  lookup(real_open64, "open64");
  lookup(real_openat, "openat");
  lookup(real_openat64, "openat64");
  lookup(real_fopen, "fopen");
  lookup(real_fopen64, "fopen64");
  lookup(real_malloc, "malloc");
  lookup(real_calloc, "calloc");
  lookup(real_realloc, "realloc");
  lookup(real_close, "close");
  lookup(real_fdatasync, "fdatasync");
  lookup(real_fsync, "fsync");
  lookup(real_linkat, "linkat");
  lookup(real_rename, "rename");
  lookup(real_unlink, "unlink");
  lookup(real_unlinkat, "unlinkat");
  lookup(real_renameat, "renameat");
  lookup(real_renameat2, "renameat2");
  lookup(real_tcsetattr, "tcsetattr");
  lookup(real_free, "free");
  resolving = false;
}

// ---- what the environment asks for -------------------------------------------------

struct counted_fault {
  long at = 0;  // 0: none
  int error = 0;
};

counted_fault read_fault;
counted_fault write_fault;
bool write_half = false;
long read_delay_ms = 0;
char read_gate[4096] = "";  // empty: no gate, or passed
long read_gate_at = 1;      // the read that waits at the gate
long crash_read_at = 0;        // 0: none
long stall_tcsetattr_at = 0;   // 0: none
bool stall_after_tcsetattr = false;  // the stall comes once the mode is set
long tcsetattrs = 0;

// Finishing the destination: the Nth close of a file open for writing, and every
// fdatasync / fsync, linkat, rename and unnamed-file open, each with its errno (0: none).
counted_fault close_fault;
int sync_error = 0;
int link_error = 0;
int rename_error = 0;
long rename_from = 0;  // 0 or 1: from the first
int unlink_error = 0;
char unlink_glob[512];
long renames = 0;
int tmpfile_error = 0;
long closes = 0;

enum class open_kind { none, open, creat, fopen, any };
open_kind open_fault_kind = open_kind::none;
char open_fault_glob[512];
int open_fault_error = EACCES;

long alloc_at = 0;  // 0: none
bool alloc_onward = false;
long alloc_size = -1;  // -1: every size counts

int log_fd = -1;

// The program's executable: allocations whose caller lies in its code are the
// program's own.
uintptr_t program_begin = 0;
uintptr_t program_end = 0;

long reads = 0;
long writes = 0;
long allocs = 0;
bool write_failed_once = false;

long parse_long(const char* s, const char** end) {
  long v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  *end = s;
  return v;
}

void parse_counted(const char* name, counted_fault& f, int default_error) {
  const char* v = getenv(name);
  if (v == nullptr || *v == '\0') return;
  const char* rest;
  f.at = parse_long(v, &rest);
  f.error = default_error;
  if (*rest == ':') f.error = static_cast<int>(parse_long(rest + 1, &rest));
}

int parse_errno(const char* name) {
  const char* v = getenv(name);
  if (v == nullptr || *v == '\0') return 0;
  const char* end;
  return static_cast<int>(parse_long(v, &end));
}

void parse_open() {
  const char* v = getenv(faults::kOpen);
  if (v == nullptr) return;
  const char* colon = strchr(v, ':');
  if (colon == nullptr) return;
  size_t kind_len = static_cast<size_t>(colon - v);
  struct {
    const char* word;
    open_kind kind;
  } const kinds[] = {{"open", open_kind::open}, {"creat", open_kind::creat},
                     {"fopen", open_kind::fopen}, {"any", open_kind::any}};
  for (const auto& k : kinds) {
    if (strlen(k.word) == kind_len && strncmp(v, k.word, kind_len) == 0) open_fault_kind = k.kind;
  }
  const char* glob = colon + 1;
  // An errno may follow the pattern after a last colon that only digits follow.
  const char* last = strrchr(glob, ':');
  size_t glob_len = strlen(glob);
  if (last != nullptr && last[1] != '\0' && strspn(last + 1, "0123456789") == strlen(last + 1)) {
    const char* end;
    open_fault_error = static_cast<int>(parse_long(last + 1, &end));
    glob_len = static_cast<size_t>(last - glob);
  }
  if (glob_len >= sizeof open_fault_glob) glob_len = sizeof open_fault_glob - 1;
  memcpy(open_fault_glob, glob, glob_len);
  open_fault_glob[glob_len] = '\0';
}

// The files standard input, output and error were when the program started (a
// redirected standard output, say): not the program's own. A file the program opens
// later counts whatever its number, 0 to 2 included.
struct standard_file {
  bool open = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
standard_file standard_files[3];

void note_standard_files() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) standard_files[fd] = {true, st.st_dev, st.st_ino};
  }
}

int find_program(dl_phdr_info* info, size_t, void*) {
  // The first object is the program itself.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    uintptr_t b = info->dlpi_addr + ph.p_vaddr;
    if (program_begin == 0 || b < program_begin) program_begin = b;
    if (b + ph.p_memsz > program_end) program_end = b + ph.p_memsz;
  }
  return 1;
}

__attribute__((constructor)) void start() {
  resolve();
  note_standard_files();
  parse_counted(faults::kRead, read_fault, EIO);
  parse_counted(faults::kWrite, write_fault, ENOSPC);
  const char* half = getenv(faults::kWriteHalf);
  write_half = half != nullptr && strcmp(half, "1") == 0;
  if (const char* d = getenv(faults::kReadDelay)) {
    const char* end;
    read_delay_ms = parse_long(d, &end);
  }
  if (const char* g = getenv(faults::kReadGate); g != nullptr && strlen(g) < sizeof read_gate) strcpy(read_gate, g);
  if (const char* a = getenv(faults::kReadGateAt)) {
    const char* end;
    read_gate_at = parse_long(a, &end);
  }
  if (const char* c = getenv(faults::kCrashRead)) {
    const char* end;
    crash_read_at = parse_long(c, &end);
  }
  if (const char* c = getenv(faults::kStallTcsetattr)) {
    const char* end;
    stall_tcsetattr_at = parse_long(c, &end);
    stall_after_tcsetattr = strcmp(end, ":after") == 0;
  }
  parse_open();
  parse_counted(faults::kClose, close_fault, EIO);
  sync_error = parse_errno(faults::kFdatasync);
  link_error = parse_errno(faults::kLinkat);
  rename_error = parse_errno(faults::kRename);
  if (const char* u = getenv(faults::kUnlink)) {
    const char* colon = strrchr(u, ':');
    if (colon != nullptr && static_cast<size_t>(colon - u) < sizeof unlink_glob) {
      memcpy(unlink_glob, u, static_cast<size_t>(colon - u));
      unlink_glob[colon - u] = '\0';
      const char* end;
      unlink_error = static_cast<int>(parse_long(colon + 1, &end));
    }
  }
  if (const char* r = getenv(faults::kRenameFrom)) {
    const char* end;
    rename_from = parse_long(r, &end);
  }
  tmpfile_error = parse_errno(faults::kTmpfile);
  if (const char* a = getenv(faults::kAlloc); a != nullptr && *a != '\0') {
    const char* end;
    alloc_at = parse_long(a, &end);
    alloc_onward = *end == '+';
  }
  if (const char* s = getenv(faults::kAllocSize); s != nullptr && *s != '\0') {
    const char* end;
    alloc_size = parse_long(s, &end);
  }
  if (const char* path = getenv(faults::kLog); path != nullptr && *path != '\0') {
    log_fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  dl_iterate_phdr(find_program, nullptr);
}

// "word N[ FAIL]\n", formatted by hand: nothing here may allocate.
void log_call(const char* word, long n, bool failed) {
  if (log_fd < 0) return;
  char line[64];
  size_t len = strlen(word);
  memcpy(line, word, len);
  line[len++] = ' ';
  char digits[24];
  size_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (k > 0) line[len++] = digits[--k];
  if (failed) {
    memcpy(line + len, " FAIL", 5);
    len += 5;
  }
  line[len++] = '\n';
  real_write(log_fd, line, len);
}

bool counted_file(int fd) {
  if (fd < 0 || fd == log_fd) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (fd <= 2) {
    const standard_file& f = standard_files[fd];
    if (f.open && f.dev == st.st_dev && f.ino == st.st_ino) return false;
  }
  return true;
}

bool matches(const char* path) {
  return path != nullptr && open_fault_glob[0] != '\0' && fnmatch(open_fault_glob, path, 0) == 0;
}

bool open_fails(const char* path, bool creates) {
  switch (open_fault_kind) {
    case open_kind::none:
    case open_kind::fopen:
      return false;
    case open_kind::open:
      return !creates && matches(path);
    case open_kind::creat:
      return creates && matches(path);
    case open_kind::any:
      return matches(path);
  }
  return false;
}

bool fopen_fails(const char* path) {
  return (open_fault_kind == open_kind::fopen || open_fault_kind == open_kind::any) && matches(path);
}

bool program_called(const void* ra) {
  auto a = reinterpret_cast<uintptr_t>(ra);
  return a >= program_begin && a < program_end;
}

// Whether this allocation, asked for by the caller at ra, is to fail.
bool alloc_fails(const void* ra, size_t bytes) {
  if (!program_called(ra)) return false;
  if (alloc_size >= 0 && bytes != static_cast<size_t>(alloc_size)) {
    log_call("alloc", static_cast<long>(bytes), false);
    return false;
  }
  long n = ++allocs;
  bool fail = alloc_at > 0 && (n == alloc_at || (alloc_onward && n > alloc_at));
  log_call("alloc", static_cast<long>(bytes), fail);
  return fail;
}

// O_TMPFILE makes a file as O_CREAT does, though in a folder and without a name.
bool creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

template <typename Open>
int checked_open(const char* path, int flags, Open&& forward) {
  resolve();
  if (tmpfile_error != 0 && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = tmpfile_error;
    return -1;
  }
  // Walking folders (O_PATH, O_DIRECTORY) opens no file's content.
  bool folder = !creates(flags) && (flags & (O_PATH | O_DIRECTORY)) != 0;
  if (!folder && open_fails(path, creates(flags))) {
    errno = open_fault_error;
    return -1;
  }
  return forward();
}

// The file a name reaches, as the patterns see it: "FOLDER/PATH" for a path relative to
// a folder descriptor, and the file a descriptor holds for /proc/self/fd/N (the program
// opens again, through that name, an entry it has looked at); path itself where that
// cannot be told. Written into full, without allocating.
const char* path_under(int dirfd, const char* path, char* full, size_t size) {
  static const char proc_fd[] = "/proc/self/fd/";
  if (path != nullptr && strncmp(path, proc_fd, sizeof proc_fd - 1) == 0) {
    ssize_t n = readlink(path, full, size - 1);
    if (n <= 0) return path;
    full[n] = '\0';
    return full;
  }
  if (path == nullptr || path[0] == '/' || dirfd == AT_FDCWD) return path;
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  ssize_t n = readlink(link, full, size - 1);
  if (n <= 0) return path;
  size_t len = static_cast<size_t>(n);
  size_t rest = strlen(path);
  if (len + 1 + rest >= size) return path;
  full[len++] = '/';
  memcpy(full + len, path, rest + 1);
  return full;
}

mode_t mode_arg(int flags, va_list ap) {
  // O_TMPFILE holds the O_DIRECTORY bit: a plain folder open passes no mode.
  return creates(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// Whether a call is to fail with error (0: no), errno set when it is.
bool injected(int error) {
  if (error == 0) return false;
  errno = error;
  return true;
}

bool unlink_injected(const char* path) {
  return path != nullptr && unlink_glob[0] != '\0' && fnmatch(unlink_glob, path, 0) == 0 && injected(unlink_error);
}

bool rename_injected() { return ++renames >= rename_from && injected(rename_error); }

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
  resolve();
  if (counted_file(fd)) {
    long k = ++reads;
    if (read_gate[0] != '\0' && k >= read_gate_at) {
      log_call("gate", 1, false);
      struct stat st;
      timespec t{0, 1000000L};
      while (stat(read_gate, &st) != 0) nanosleep(&t, nullptr);
      read_gate[0] = '\0';
    }
    if (read_delay_ms > 0) {
      timespec t{read_delay_ms / 1000, (read_delay_ms % 1000) * 1000000L};
      while (nanosleep(&t, &t) != 0 && errno == EINTR) {
      }
    }
    if (crash_read_at > 0 && k == crash_read_at) {
      log_call("crash", k, false);
      // An address the compiler cannot see is null, so the store is made and faults.
      volatile uintptr_t nowhere = 0;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    }
    bool fail = read_fault.at > 0 && k >= read_fault.at;
    log_call("read", k, fail);
    if (fail) {
      errno = read_fault.error;
      return -1;
    }
  }
  return real_read(fd, buf, n);
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t) { return read(fd, buf, n); }

// The copy would move its bytes inside the kernel, past read and write, where no fault
// here could reach them: with this library loaded the system has no copy_file_range, as
// an older kernel or another file system, and the program reads and writes every block.
ssize_t copy_file_range(int, loff_t*, int, loff_t*, size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}

ssize_t write(int fd, const void* buf, size_t n) {
  resolve();
  if (counted_file(fd)) {
    long k = ++writes;
    bool fail = write_fault.at > 0 && k >= write_fault.at;
    if (fail && write_half && !write_failed_once && n > 1) {
      write_failed_once = true;
      log_call("write", k, true);
      return real_write(fd, buf, n / 2);
    }
    log_call("write", k, fail);
    if (fail) {
      errno = write_fault.error;
      return -1;
    }
  }
  return real_write(fd, buf, n);
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  char full[4096];
  return checked_open(path_under(AT_FDCWD, path, full, sizeof full), flags,
                      [&] { return real_open(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  char full[4096];
  return checked_open(path_under(AT_FDCWD, path, full, sizeof full), flags,
                      [&] { return real_open64(path, flags, mode); });
}

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  char full[4096];
  return checked_open(path_under(dirfd, path, full, sizeof full), flags,
                      [&] { return real_openat(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  char full[4096];
  return checked_open(path_under(dirfd, path, full, sizeof full), flags,
                      [&] { return real_openat64(dirfd, path, flags, mode); });
}

int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }

FILE* fopen(const char* path, const char* mode) {
  resolve();
  char full[4096];
  if (fopen_fails(path_under(AT_FDCWD, path, full, sizeof full))) {
    errno = open_fault_error;
    return nullptr;
  }
  return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  resolve();
  char full[4096];
  if (fopen_fails(path_under(AT_FDCWD, path, full, sizeof full))) {
    errno = open_fault_error;
    return nullptr;
  }
  return real_fopen64(path, mode);
}

// A close that fails still releases the descriptor, as NFS and FUSE report a write
// that failed late.
int close(int fd) {
  resolve();
  bool counted = false;
  if (close_fault.at > 0 && counted_file(fd)) {
    int fl = fcntl(fd, F_GETFL);
    counted = fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
  }
  int r = real_close(fd);
  if (!counted) return r;
  long k = ++closes;
  bool fail = k >= close_fault.at;
  log_call("close", k, fail);
  if (fail && r == 0) {
    errno = close_fault.error;
    return -1;
  }
  return r;
}

// Waits until a signal is pending (held back) or has come (its handler ran), polling,
// so that a test can send one while the terminal is being given back.
void stall_until_a_signal() {
  for (;;) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&pending, sig) == 1) return;
    timespec t{0, 5000000L};
    if (nanosleep(&t, nullptr) != 0 && errno == EINTR) return;
  }
}

int tcsetattr(int fd, int when, const termios* mode) {
  resolve();
  long k = ++tcsetattrs;
  if (k == stall_tcsetattr_at && !stall_after_tcsetattr) {
    log_call("stall", k, false);
    stall_until_a_signal();
  }
  const int r = real_tcsetattr(fd, when, mode);
  if (k == stall_tcsetattr_at && stall_after_tcsetattr) {
    const int saved = errno;
    log_call("stall", k, false);
    stall_until_a_signal();
    errno = saved;
  }
  return r;
}

int fdatasync(int fd) {
  resolve();
  if (injected(sync_error)) return -1;
  return real_fdatasync(fd);
}

int fsync(int fd) {
  resolve();
  if (injected(sync_error)) return -1;
  return real_fsync(fd);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  resolve();
  if (injected(link_error)) return -1;
  return real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

int unlink(const char* path) {
  resolve();
  if (unlink_injected(path)) return -1;
  return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  resolve();
  if (unlink_injected(path)) return -1;
  return real_unlinkat(dirfd, path, flags);
}

int rename(const char* oldpath, const char* newpath) {
  resolve();
  if (rename_injected()) return -1;
  return real_rename(oldpath, newpath);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  resolve();
  if (rename_injected()) return -1;
  return real_renameat(olddirfd, oldpath, newdirfd, newpath);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  resolve();
  if (rename_injected()) return -1;
  return real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

void* malloc(size_t n) {
  if (real_malloc == nullptr) {
    resolve();
    if (real_malloc == nullptr) return arena_alloc(n);
  }
  if (alloc_fails(__builtin_return_address(0), n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_malloc(n);
}

void* calloc(size_t count, size_t size) {
  if (real_calloc == nullptr) {
    resolve();
    if (real_calloc == nullptr) {
      if (size != 0 && count > SIZE_MAX / size) return nullptr;
      return arena_alloc(count * size);  // static storage: zero already
    }
  }
  if (size == 0 || count <= SIZE_MAX / size) {
    if (alloc_fails(__builtin_return_address(0), count * size)) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  return real_calloc(count, size);
}

void* realloc(void* p, size_t n) {
  if (p != nullptr && in_arena(p)) {
    void* q = malloc(n);
    if (q != nullptr) {
      size_t room = static_cast<size_t>(arena + sizeof arena - static_cast<unsigned char*>(p));
      memcpy(q, p, n < room ? n : room);
    }
    return q;
  }
  resolve();
  return real_realloc(p, n);
}

void free(void* p) {
  if (p == nullptr || in_arena(p)) return;
  resolve();
  if (real_free != nullptr) real_free(p);  // else: freed during the lookup, kept
}

}  // extern "C"

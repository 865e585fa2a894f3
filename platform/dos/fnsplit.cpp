// Splitting a DOS path into its four components, each cut to its buffer.
#include "platform/dos/fnsplit.h"

#include <cstddef>
#include <cstring>

namespace dos {

namespace {

constexpr std::size_t considered = 80;  // characters of the path that count

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Copies n characters of src into dst (when there is one), at most room - 1, and ends it.
void put(char* dst, const char* src, std::size_t n, int room) {
  if (dst == nullptr) return;
  std::size_t max = static_cast<std::size_t>(room - 1);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int fnsplit(const char* path, char* drive, char* dir, char* name, char* ext) {
  put(drive, "", 0, MAXDRIVE);
  put(dir, "", 0, MAXDIR);
  put(name, "", 0, MAXFILE);
  put(ext, "", 0, MAXEXT);
  if (path == nullptr) return 0;

  while (*path == ' ') ++path;
  const char* end = path + strnlen(path, considered);
  const char* p = path;
  int flags = 0;

  if (end - p >= 2 && p[1] == ':') {
    put(drive, p, 2, MAXDRIVE);
    flags |= DRIVE;
    p += 2;
  }

  // The last component starts after the last separator.
  const char* last = p;
  for (const char* q = p; q < end; ++q) {
    if (is_separator(*q)) last = q + 1;
  }
  // "." and ".." name directories, not files.
  std::size_t last_len = static_cast<std::size_t>(end - last);
  if ((last_len == 1 && last[0] == '.') || (last_len == 2 && last[0] == '.' && last[1] == '.')) {
    last = end;
  }
  if (last > p) {
    put(dir, p, static_cast<std::size_t>(last - p), MAXDIR);
    flags |= DIRECTORY;
  }

  const char* dot = nullptr;
  for (const char* q = last; q < end; ++q) {
    if (*q == '.') dot = q;
    if (*q == '*' || *q == '?') flags |= WILDCARDS;
  }
  const char* name_end = dot != nullptr ? dot : end;
  if (name_end > last) {
    put(name, last, static_cast<std::size_t>(name_end - last), MAXFILE);
    flags |= FILENAME;
  }
  if (dot != nullptr) {
    put(ext, dot, static_cast<std::size_t>(end - dot), MAXEXT);
    flags |= EXTENSION;
  }
  return flags;
}

}  // namespace dos

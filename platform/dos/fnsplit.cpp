// Splitting a DOS path into its four components, each cut to its buffer.
#include "platform/dos/fnsplit.h"

#include <cstddef>
#include <cstring>

#include "platform/dos/dospath.h"
#include "platform/dos/utf8.h"

namespace dos {

namespace {

constexpr std::size_t considered = 80;  // bytes of the path that count
constexpr std::size_t name_chars = 8;
constexpr std::size_t ext_chars = 4;  // the dot and three
constexpr std::size_t any_chars = static_cast<std::size_t>(-1);

// Bytes of src[0..n) that hold at most `chars` whole characters in at most `bytes` bytes.
std::size_t whole_chars(const char* src, std::size_t n, std::size_t chars, std::size_t bytes) {
  std::size_t used = 0;
  for (; chars > 0 && used < n; --chars) {
    const std::size_t len = utf8::char_length(src + used, n - used);
    if (used + len > bytes) break;
    used += len;
  }
  return used;
}

// Copies the first characters of src[0..n) into dst (when there is one): at most `chars`
// of them in room - 1 bytes, never part of one; then ends it.
void put(char* dst, const char* src, std::size_t n, int room, std::size_t chars = any_chars) {
  if (dst == nullptr) return;
  n = whole_chars(src, n, chars, static_cast<std::size_t>(room - 1));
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

  path = dospath::skip_blanks(path);
  // Enough bytes past the 80th to see whether a character across it is whole.
  const std::size_t length = strnlen(path, considered + 3);
  // A character across the 80th byte does not count at all.
  const char* end = path + whole_chars(path, length, any_chars, considered);
  const char* p = path;
  int flags = 0;

  if (const std::size_t n = dospath::drive_length(p)) {
    put(drive, p, n, MAXDRIVE);
    flags |= DRIVE;
    p += n;
  }

  // The last component starts after the last separator.
  const char* last = p;
  for (const char* q = p; q < end; ++q) {
    if (dospath::is_separator(*q)) last = q + 1;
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
    put(name, last, static_cast<std::size_t>(name_end - last), MAXFILE, name_chars);
    flags |= FILENAME;
  }
  if (dot != nullptr) {
    put(ext, dot, static_cast<std::size_t>(end - dot), MAXEXT, ext_chars);
    flags |= EXTENSION;
  }
  return flags;
}

}  // namespace dos

// Fuzzes dos::fnsplit: each input (up to its first NUL) is a path.
//
// The component buffers are heap blocks of exactly their DOS sizes, so AddressSanitizer
// stops any write past one; they start full of junk, so a component left unterminated
// shows. For every path:
//   - each component ends within its buffer, and the flags say which are present;
//   - the drive is the path's first two characters when the second is a colon, else
//     empty; the extension is empty or starts with its only dot; name and extension hold
//     no separator and are never "." or ".." together;
//   - the path (leading blanks skipped, at most 80 bytes of whole characters) starts
//     with drive + dir, and, where no component reached its limit (so nothing was cut),
//     is exactly drive + dir + name + ext, the dir ending at the last separator and the
//     extension at the last dot;
//   - a path that is valid UTF-8 gives components that are valid UTF-8: no cut falls
//     inside a character;
//   - null buffers are allowed and change nothing in the others.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dos/fnsplit.h"
#include "platform/dos/utf8.h"
#include "tests/fuzz/invariant.h"

namespace {

const std::string* current;  // the input, for the report

void check(bool ok, const char* what) { fuzzing::check(ok, "fnsplit", *current, what); }

// One component buffer of exactly `size` bytes, filled with junk.
std::unique_ptr<char[]> junk(int size) {
  auto p = std::make_unique<char[]>(static_cast<std::size_t>(size));
  std::memset(p.get(), 0xA5, static_cast<std::size_t>(size));
  return p;
}

// The component as a string; it must end inside its buffer.
std::string text(const char* buf, int size, const char* what) {
  std::size_t n = strnlen(buf, static_cast<std::size_t>(size));
  check(n < static_cast<std::size_t>(size), what);
  return std::string(buf, n);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Characters of s (valid UTF-8 sequences, or single bytes that start none), and whether
// every one of them was a valid sequence.
std::size_t characters(const std::string& s, bool* valid = nullptr) {
  std::size_t count = 0;
  if (valid != nullptr) *valid = true;
  for (std::size_t i = 0; i < s.size(); ++count) {
    char32_t u = 0;
    const int len = utf8::decode(s.data() + i, s.size() - i, &u);
    if (len == 0 && valid != nullptr) *valid = false;
    i += len > 0 ? static_cast<std::size_t>(len) : 1;
  }
  return count;
}

bool valid_utf8(const std::string& s) {
  bool valid = false;
  characters(s, &valid);
  return valid;
}

// The first characters of s that fit in `bytes` bytes whole.
std::string whole_characters(const std::string& s, std::size_t bytes) {
  std::size_t used = 0;
  while (used < s.size()) {
    const std::size_t len = utf8::char_length(s.data() + used, s.size() - used);
    if (used + len > bytes) break;
    used += len;
  }
  return s.substr(0, used);
}

bool has_separator(const std::string& s) {
  for (char c : s) {
    if (is_separator(c)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  current = &input;
  // Exactly the input and its terminator: reading past the end shows too.
  auto path = std::make_unique<char[]>(input.size() + 1);
  std::memcpy(path.get(), input.c_str(), input.size() + 1);

  auto drive = junk(dos::MAXDRIVE);
  auto dir = junk(dos::MAXDIR);
  auto name = junk(dos::MAXFILE);
  auto ext = junk(dos::MAXEXT);
  int flags = dos::fnsplit(path.get(), drive.get(), dir.get(), name.get(), ext.get());
  check(std::memcmp(path.get(), input.c_str(), input.size() + 1) == 0, "the path was changed");

  const std::string d = text(drive.get(), dos::MAXDRIVE, "drive not terminated in its 6 bytes");
  const std::string di = text(dir.get(), dos::MAXDIR, "dir not terminated in its 66 bytes");
  const std::string n = text(name.get(), dos::MAXFILE, "name not terminated in its 33 bytes");
  const std::string e = text(ext.get(), dos::MAXEXT, "ext not terminated in its 17 bytes");

  check((flags & ~(dos::WILDCARDS | dos::EXTENSION | dos::FILENAME | dos::DIRECTORY | dos::DRIVE)) == 0,
        "unknown flag bits");
  check(((flags & dos::DRIVE) != 0) == !d.empty(), "DRIVE flag disagrees with the drive");
  check(((flags & dos::DIRECTORY) != 0) == !di.empty(), "DIRECTORY flag disagrees with the dir");
  check(((flags & dos::FILENAME) != 0) == !n.empty(), "FILENAME flag disagrees with the name");
  check(((flags & dos::EXTENSION) != 0) == !e.empty(), "EXTENSION flag disagrees with the ext");
  check(d.empty() || (characters(d) == 2 && d.back() == ':'), "drive is not a character and a colon");
  check(e.empty() || (e[0] == '.' && e.find('.', 1) == std::string::npos), "ext does not start with its only dot");
  check(!has_separator(n) && !has_separator(e), "a separator in the name or the extension");
  check(n + e != "." && n + e != "..", "a last component \".\" or \"..\" taken as a file name");

  std::size_t start = input.find_first_not_of(' ');
  const std::string considered = start == std::string::npos ? std::string() : whole_characters(input.substr(start), 80);
  check(considered.compare(0, d.size() + di.size(), d + di) == 0, "the path does not start with drive + dir");
  const std::size_t first = considered.empty() ? 0 : utf8::char_length(considered.data(), considered.size());
  check(d.empty() == !(first > 0 && considered.size() > first && considered[first] == ':'),
        "the drive is not the path's X:");
  check(characters(n) <= 8 && characters(e) <= 4, "name or extension longer than 8 and 4 characters");
  if (valid_utf8(considered)) {
    check(valid_utf8(d) && valid_utf8(di) && valid_utf8(n) && valid_utf8(e), "a cut inside a character");
  }
  // A directory cut between characters ends up to 3 bytes short of its 65.
  const bool nothing_cut = di.size() < dos::MAXDIR - 4 && characters(n) < 8 && characters(e) < 4;
  if (nothing_cut) {
    check(d + di + n + e == considered, "drive + dir + name + ext is not the path");
    const bool wild = (n + e).find_first_of("*?") != std::string::npos;
    check(((flags & dos::WILDCARDS) != 0) == wild, "WILDCARDS flag disagrees with name + ext");
    check(di.empty() || is_separator(di.back()) || (n.empty() && e.empty()),
          "dir does not end with a separator before a name");
    check(!e.empty() || n.find('.') == std::string::npos, "a dot in the name but no extension");
  }

  // Any buffer may be left out; the others get the same components.
  const unsigned mask = static_cast<unsigned>(input.size() * 7 + (input.empty() ? 0 : input[0])) & 15u;
  auto drive2 = junk(dos::MAXDRIVE);
  auto dir2 = junk(dos::MAXDIR);
  auto name2 = junk(dos::MAXFILE);
  auto ext2 = junk(dos::MAXEXT);
  int flags2 = dos::fnsplit(path.get(), mask & 1 ? nullptr : drive2.get(), mask & 2 ? nullptr : dir2.get(),
                            mask & 4 ? nullptr : name2.get(), mask & 8 ? nullptr : ext2.get());
  check(flags2 == flags, "null buffers changed the flags");
  check(mask & 1 || text(drive2.get(), dos::MAXDRIVE, "drive not terminated") == d, "null buffers changed the drive");
  check(mask & 2 || text(dir2.get(), dos::MAXDIR, "dir not terminated") == di, "null buffers changed the dir");
  check(mask & 4 || text(name2.get(), dos::MAXFILE, "name not terminated") == n, "null buffers changed the name");
  check(mask & 8 || text(ext2.get(), dos::MAXEXT, "ext not terminated") == e, "null buffers changed the ext");
  return 0;
}

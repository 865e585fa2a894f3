// Reading keys and lines from standard input.
#include "platform/console/keyboard.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "platform/console/cp437.h"
#include "platform/console/shown_names.h"
#include "platform/dos/utf8.h"

namespace con {

namespace {

// The bytes of one key arrive together; a byte later than this after ESC or a UTF-8
// lead byte is a new key. It decides whether ESC is the Escape key alone.
constexpr int sequence_gap_ms = 30;
// Once ESC [ or ESC O has come, the rest of the sequence may lag behind (a slow ssh
// link, mosh, tmux): it is waited for up to this long, byte by byte.
constexpr int sequence_rest_ms = 1000;

// Waits until fd has a byte or ends (or fails, for read() to report).
void wait_readable(int fd, wait_hook before_wait) {
  for (;;) {
    if (before_wait != nullptr) before_wait();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, -1) >= 0 || errno != EINTR) return;
  }
}

// A byte is there to read, or arrives within ms milliseconds.
bool byte_follows(int fd, int ms = sequence_gap_ms) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, ms);
    if (r >= 0) return r > 0 && (p.revents & POLLIN) != 0;
    if (errno != EINTR) return false;
  }
}

// The next byte of a key sequence, or -1 when none follows within ms.
int byte_of_sequence(int fd, int ms = sequence_gap_ms) { return byte_follows(fd, ms) ? read_byte(fd, nullptr) : -1; }

// A byte read as part of a key that turned out to begin the next one (a broken UTF-8
// sequence is cut short by it): the next key read from the same descriptor starts with it.
struct held_byte {
  int fd = -1;
  int byte = -1;
};
held_byte held;

void hold(int fd, int byte) { held = {fd, byte}; }

// The first byte of the next key: the one held back, else one read from fd.
int first_byte_of_key(int fd, wait_hook before_wait) {
  if (held.byte >= 0 && held.fd == fd) {
    const int b = held.byte;
    held = {};
    return b;
  }
  held = {};
  return read_byte(fd, before_wait);
}

constexpr bool final_byte(int b) { return b >= 0x40 && b <= 0x7E; }

// ESC has been read and another byte follows at once: the rest of an escape sequence,
// dropped whole. CSI ("ESC [", parameter and intermediate bytes, one final byte), SS3
// ("ESC O" and one final byte), the Linux console's function keys ("ESC [ [" and one
// byte), or Alt with a key ("ESC" and one byte). After ESC [ or ESC O the rest is read
// to its final byte however it lags; a byte that cannot be part of the sequence (a
// control, another ESC) ends it and is held back as the next key.
void drop_escape_sequence(int fd) {
  const int second = byte_of_sequence(fd);
  if (second != '[' && second != 'O') return;
  int b = byte_of_sequence(fd, sequence_rest_ms);
  if (second == '[' && b == '[') {
    byte_of_sequence(fd, sequence_rest_ms);
    return;
  }
  while (b >= 0x20 && b < 0x40) b = byte_of_sequence(fd, sequence_rest_ms);
  if (b >= 0 && !final_byte(b)) hold(fd, b);
}

// One key as typed: its character (a code point, ASCII or not), 0 for a key without one
// (an escape sequence, broken UTF-8), -1 at end of input. A key typed as bytes above
// 0x7F leaves them in utf8: a character's whole sequence, or bytes that are not UTF-8
// (then the code is 0).
struct typed_key {
  long code;
  char utf8[4];
  int length;
};

// A byte above 0x7F has been read: the rest of its UTF-8 sequence, as far as it goes.
// A byte that does not continue the sequence is no part of it: it is held back as the
// start of the next key (a stray lead byte must not swallow the Enter after it).
typed_key rest_of_utf8(int fd, int lead) {
  typed_key k{0, {static_cast<char>(lead)}, 1};
  const int more = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
  for (int i = 0; i < more; ++i) {
    const int b = byte_of_sequence(fd);
    if (b < 0) return k;
    if ((b & 0xC0) != 0x80) {
      hold(fd, b);
      return k;
    }
    k.utf8[k.length++] = static_cast<char>(b);
  }
  char32_t u = 0;
  if (utf8::decode(k.utf8, static_cast<std::size_t>(k.length), &u) == k.length) k.code = static_cast<long>(u);
  return k;
}

// In a codeset other than UTF-8 (utf8 false) a byte above 0x7F is a key of its own,
// without a character: what follows it is the next key.
typed_key read_typed(int fd, wait_hook before_wait, bool utf8) {
  const int c = first_byte_of_key(fd, before_wait);
  if (c >= 0x80) return utf8 ? rest_of_utf8(fd, c) : typed_key{0, {}, 0};
  if (c == 0x1B) {
    if (!byte_follows(fd)) return {0x1B, {}, 0};
    drop_escape_sequence(fd);
    return {0, {}, 0};
  }
  return {c, {}, 0};
}

// A character past ASCII that a path may take from the keyboard: not a C1 control, and
// not one that shows nothing (soft hyphen, zero-width and direction marks, the
// bidirectional embeddings and overrides, the byte order mark, tags) or is no character
// at all (noncharacters). Such a key is as invisible in the echo as in a file listing.
bool takes_into_path(char32_t u) {
  if (u < 0xA0 || u == 0xAD) return false;
  if ((u >= 0x200B && u <= 0x200F) || (u >= 0x2028 && u <= 0x202E) || (u >= 0x2060 && u <= 0x206F)) return false;
  if (u == 0xFEFF || (u >= 0xFFF9 && u <= 0xFFFB)) return false;
  if ((u & 0xFFFE) == 0xFFFE || (u >= 0xFDD0 && u <= 0xFDEF)) return false;
  return u < 0xE0000 || u > 0xE007F;
}

}  // namespace

int read_byte(int fd, wait_hook before_wait) {
  for (;;) {
    if (before_wait != nullptr) wait_readable(fd, before_wait);
    unsigned char c;
    const ssize_t r = read(fd, &c, 1);
    if (r == 1) return c;
    if (r == 0) return end_of_input;
    if (errno != EINTR && errno != EAGAIN) return input_failed;
    if (errno == EAGAIN) wait_readable(fd, nullptr);
  }
}

int read_answer(int fd, wait_hook before_wait, bool* line_ended) {
  const int first = read_byte(fd, before_wait);
  *line_ended = first == '\n' || (first >= 0 && drop_rest_of_line(fd));
  return first;
}

bool drop_rest_of_line(int fd) {
  for (;;) {
    const int c = read_byte(fd, nullptr);
    if (c < 0) return false;
    if (c == '\n') return true;
  }
}

int read_key(int fd, wait_hook before_wait) {
  const typed_key k = read_typed(fd, before_wait, true);
  if (k.code < 0) return input_failed;
  return k.code < 0x80 ? static_cast<int>(k.code) : unicode_to_cp437(static_cast<char32_t>(k.code));
}

char* edit_line(int fd, screen& s, char* buf, std::size_t size, wait_hook before_wait, bool utf8_keys,
                bool* failed) {
  if (failed != nullptr) *failed = false;
  if (size == 0) return nullptr;
  std::size_t length = 0;
  // The bytes of each cell the echo shows, in order: Backspace takes back the last cell
  // and exactly the bytes typed for it.
  std::vector<std::uint8_t> cells;
  bool typed = false;
  // Stores n bytes, echoed as the one cell shown; nothing when they do not all fit.
  auto take = [&](const char* bytes, std::size_t n, char shown) {
    if (length + n >= size) return;
    std::memcpy(buf + length, bytes, n);
    length += n;
    typed = true;
    cells.push_back(static_cast<std::uint8_t>(n));
    stdout_write(s, &shown, 1);
  };
  for (;;) {
    const typed_key k = read_typed(fd, before_wait, utf8_keys);
    const long key = k.code;
    if (key < 0) {
      // A terminal in raw mode gives nothing only when it has hung up.
      if (failed != nullptr) *failed = true;
      return nullptr;
    }
    if (key == 0x04) {
      // Ctrl-D: the end of input a pipe gives, on an empty line only.
      if (length > 0) continue;
      if (!typed) return nullptr;
      break;
    }
    if (key == '\r' || key == '\n') {
      stdout_write(s, "\n", 1);
      break;
    }
    if (key == 0x7F || key == 0x08) {
      if (!cells.empty()) {
        length -= cells.back();
        cells.pop_back();
        stdout_rub_out(s);
      }
      continue;
    }
    if (key >= 0x80) {
      // Stored as typed, shown in one cell; a character that does not fit whole is refused.
      if (!takes_into_path(static_cast<char32_t>(key))) continue;
      const char shown = static_cast<char>(shown_cell(static_cast<char32_t>(key)));
      take(k.utf8, static_cast<std::size_t>(k.length), shown);
      continue;
    }
    if (key == 0 && k.length > 0) {
      // Bytes that are not UTF-8 (a Latin-1 letter typed in a UTF-8 locale): kept as
      // typed, as a pipe's bytes are, each shown as its own code page 437 cell.
      for (int i = 0; i < k.length; ++i) take(&k.utf8[i], 1, k.utf8[i]);
      continue;
    }
    // Only what can be typed into a DOS path: control keys are not taken.
    if (key < 0x20 || key == 0x7F) continue;
    const char ch = static_cast<char>(key);
    take(&ch, 1, ch);
  }
  buf[length] = '\0';
  return buf;
}

char* read_line(int fd, char* buf, std::size_t size, bool* too_long, wait_hook before_wait,
                bool* failed, bool* nul, bool* line_ended) {
  if (too_long != nullptr) *too_long = false;
  if (failed != nullptr) *failed = false;
  if (nul != nullptr) *nul = false;
  if (line_ended != nullptr) *line_ended = false;
  if (size == 0) return nullptr;
  std::size_t length = 0;
  bool any = false;
  bool cr_held = false;  // a CR is the line end only when LF follows it
  // False once the line has more than size - 1 bytes: reading stops there.
  auto store = [&](char ch) {
    if (length + 1 >= size) {
      if (too_long != nullptr) *too_long = true;
      return false;
    }
    buf[length++] = ch;
    return true;
  };
  for (;;) {
    const int c = read_byte(fd, before_wait);
    if (c == input_failed) {
      if (failed != nullptr) *failed = true;
      return nullptr;
    }
    if (c < 0) {
      if (!any) return nullptr;
      break;
    }
    any = true;
    if (c == '\n') {
      if (line_ended != nullptr) *line_ended = true;
      break;
    }
    if (c == 0 && nul != nullptr) *nul = true;
    if (cr_held && !store('\r')) break;
    cr_held = c == '\r';
    if (!cr_held && !store(static_cast<char>(c))) break;
  }
  buf[length] = '\0';
  return buf;
}

}  // namespace con

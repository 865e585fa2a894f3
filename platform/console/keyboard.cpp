// Reading keys and lines from standard input.
#include "platform/console/keyboard.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "platform/console/cp437.h"

namespace con {

namespace {

// The bytes of one key sequence arrive together; a byte later than this is a new key.
constexpr int sequence_gap_ms = 30;

// Waits until fd has a byte or ends (or fails, for read() to report).
void wait_readable(int fd, wait_hook before_wait) {
  for (;;) {
    if (before_wait != nullptr) before_wait();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, -1) >= 0 || errno != EINTR) return;
  }
}

// A byte is there to read, or arrives within sequence_gap_ms.
bool byte_follows(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, sequence_gap_ms);
    if (r >= 0) return r > 0 && (p.revents & POLLIN) != 0;
    if (errno != EINTR) return false;
  }
}

// The next byte of a key sequence, or -1 when none follows soon.
int byte_of_sequence(int fd) { return byte_follows(fd) ? read_byte(fd, nullptr) : -1; }

// ESC has been read and another byte follows at once: the rest of an escape sequence.
// CSI ("ESC [" parameters, then one final byte), SS3 ("ESC O" and one byte), the Linux
// console's function keys ("ESC [ [" and one byte), or Alt with a key ("ESC" and one).
void drop_escape_sequence(int fd) {
  const int second = byte_of_sequence(fd);
  if (second == '[') {
    int b = byte_of_sequence(fd);
    if (b == '[') {
      byte_of_sequence(fd);
      return;
    }
    while (b >= 0x20 && b < 0x40) b = byte_of_sequence(fd);
  } else if (second == 'O') {
    byte_of_sequence(fd);
  }
}

// A UTF-8 lead byte has been read: the code point, or 0 when the sequence is broken.
char32_t rest_of_utf8(int fd, int lead) {
  int more;
  char32_t u;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
    u = static_cast<char32_t>(lead & 0x1F);
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    u = static_cast<char32_t>(lead & 0x0F);
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    u = static_cast<char32_t>(lead & 0x07);
  } else {
    return 0;
  }
  while (more-- > 0) {
    const int b = byte_of_sequence(fd);
    if (b < 0 || (b & 0xC0) != 0x80) return 0;
    u = u << 6 | static_cast<char32_t>(b & 0x3F);
  }
  return u;
}

}  // namespace

int read_byte(int fd, wait_hook before_wait) {
  for (;;) {
    if (before_wait != nullptr) wait_readable(fd, before_wait);
    unsigned char c;
    const ssize_t r = read(fd, &c, 1);
    if (r == 1) return c;
    if (r == 0) return -1;
    if (errno != EINTR && errno != EAGAIN) return -1;
    if (errno == EAGAIN) wait_readable(fd, nullptr);
  }
}

int read_key(int fd, wait_hook before_wait) {
  const int c = read_byte(fd, before_wait);
  if (c < 0x80) {
    if (c != 0x1B) return c;
    if (!byte_follows(fd)) return 0x1B;
    drop_escape_sequence(fd);
    return 0;
  }
  const char32_t u = rest_of_utf8(fd, c);
  return u == 0 ? 0 : unicode_to_cp437(u);
}

char* edit_line(int fd, screen& s, char* buf, std::size_t size, wait_hook before_wait) {
  if (size == 0) return nullptr;
  std::size_t length = 0;
  bool typed = false;
  for (;;) {
    const int key = read_key(fd, before_wait);
    if (key < 0) {
      if (!typed) return nullptr;
      break;
    }
    if (key == '\r' || key == '\n') {
      stdout_write(s, "\n", 1);
      break;
    }
    if (key == 0x7F || key == 0x08) {
      if (length > 0) {
        --length;
        stdout_rub_out(s);
      }
      continue;
    }
    // Only what can be typed into a DOS path: control keys and characters outside
    // ASCII are not taken.
    if (key < 0x20 || key > 0x7E || length + 1 >= size) continue;
    const char ch = static_cast<char>(key);
    buf[length++] = ch;
    typed = true;
    stdout_write(s, &ch, 1);
  }
  buf[length] = '\0';
  return buf;
}

char* read_line(int fd, char* buf, std::size_t size, bool* too_long, wait_hook before_wait) {
  if (too_long != nullptr) *too_long = false;
  if (size == 0) return nullptr;
  std::size_t length = 0;
  bool any = false;
  bool cr_held = false;  // a CR is the line end only when LF follows it
  auto store = [&](char ch) {
    if (length + 1 < size) {
      buf[length++] = ch;
    } else if (too_long != nullptr) {
      *too_long = true;
    }
  };
  for (;;) {
    const int c = read_byte(fd, before_wait);
    if (c < 0) {
      if (!any) return nullptr;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (cr_held) store('\r');
    cr_held = c == '\r';
    if (!cr_held) store(static_cast<char>(c));
  }
  buf[length] = '\0';
  return buf;
}

}  // namespace con

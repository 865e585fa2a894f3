// The line a script finds on standard error when a run ends without a finished copy:
// "bravel: PATH: what happened: the system's reason". On the terminal the screen is
// drawn on it would garble the screen: there it comes below the screen at the end. And
// the line that ends a copy in line mode.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/bravel.h"
#include "platform/console/conio.h"
#include "platform/console/escaped.h"
#include "platform/dos/drive.h"

namespace {

// What each message window's failure is, in words a log reader expects; msg tells
// apart two failures under one title (nullptr: any message).
struct failure_words {
  const char* title;
  const char* what;
  const char* msg = nullptr;
};
constexpr failure_words failures[] = {
    {" ERROR Syntax ", "wrong number of arguments (usage: bravel [-b] u|d FILE; see bravel --help)"},
    {" ERROR with first argument ", "the first argument is neither d nor u"},
    {" ERROR Drive Assignment ", "invalid drive for the local file (only A: to D:)"},
    {" ERROR Filename ", "the local path holds a NUL byte", " Local path holds a NUL byte. "},
    {" ERROR Filename ", "the local path is longer than 79 characters"},
    {" ERROR Opening * File ", "cannot open the existing local file"},
    {" ERROR File Length ", "cannot get the file's length"},
    {" ERROR Opening File ", "cannot open the source file"},
    {" ERROR Memory ", "not enough memory for the transfer buffer"},
    {" ERROR File not Found ", "cannot open the source file"},
    {" ERROR Same File ", "the source and the destination are the same file"},
    {" ERROR File Opening ", "cannot create the destination file"},
    {" ERROR Reading File ", "cannot read the source file"},
    {" ERROR Writing File ", "cannot write the destination file"},
};

// Standard error is unbuffered: the pieces of one line go out through this buffer in as
// few writes as the path's length allows. A line for a reader of plain lines goes
// where the console sends those; any other is an error line, kept for below the screen
// on the screen's own terminal when the user is told there (below_screen).
struct line_buffer {
  bool plain = false;
  bool below_screen = false;
  char data[512];
  std::size_t length = 0;

  void flush() {
    if (length == 0) return;
    if (plain) {
      con::plain_line(data, length);
    } else {
      con::error_text(data, length, below_screen);
    }
    length = 0;
  }
  void put(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (length == sizeof data) flush();
      data[length++] = bytes[i];
    }
  }
  void put(const char* text) { put(text, std::strlen(text)); }
};

// A path as the user gave it: fname has been upper-cased by now for the screen.
const char* as_given(const char* path) { return path == fname && fname_as_given[0] != '\0' ? fname_as_given : path; }

// "bravel: PATH: ", or "bravel: " without a path.
void put_path(line_buffer& line, const char* path) {
  line.put("bravel: ");
  if (path == nullptr) return;
  con::put_escaped(line, path, std::strlen(path));
  line.put(": ");
}

// The reason a call failed: the system's words, except for the drive walk's refusal of
// a link that leads out of its drive and the refusal of a disk as the destination,
// which no system call gave (the DOS layer sets EXDEV and ENOTBLK for them, walk.h and
// files.h).
const char* reason_text(int err) {
  if (err == EXDEV) return "the path leads outside its drive";
  if (err == ENOTBLK) return "a block device (a disk) is never written over";
  return std::strerror(err);
}

}  // namespace

const char* failure_text(const char* error_title, const char* error_msg) {
  for (const failure_words& f : failures)
    if (std::strcmp(f.title, error_title) == 0 && (f.msg == nullptr || std::strcmp(f.msg, error_msg) == 0))
      return f.what;
  return error_msg;
}

namespace {

// what_is_outside: the words hold names that a drive found (a server's folder, a link's
// target), which are escaped as paths are.
void ending_line(const char* path, const char* what, bool what_is_outside, int err, at_terminal told) {
  line_buffer line;
  line.below_screen = told == at_terminal::told;
  path = as_given(path);
  put_path(line, path);
  if (what_is_outside) {
    con::put_escaped(line, what, std::strlen(what));
  } else {
    line.put(what);
  }
  // A drive that cannot be used at all (its value cannot be read, its connection failed)
  // knows better than errno why. Its reason can quote the value or a line of what its
  // command wrote, and is escaped as a path is.
  const char* why = path != nullptr ? dos::drive_reason(path) : nullptr;
  if (why == nullptr && err != 0) why = reason_text(err);
  if (why != nullptr) {
    line.put(": ");
    con::put_escaped(line, why, std::strlen(why));
  }
  line.put("\n");
  line.flush();
}

}  // namespace

void report_ending(const char* path, const char* what, int err, at_terminal told) {
  ending_line(path, what, false, err, told);
}

void report_note(const char* path, const char* what, int err) {
  ending_line(path, what, true, err, at_terminal::not_told);
}

void report_copied(const char* src, const char* dest, long long bytes) {
  line_buffer line;
  line.plain = true;
  put_path(line, as_given(src));
  line.put("copied to ");
  dest = as_given(dest);
  con::put_escaped(line, dest, std::strlen(dest));
  char count[40];
  std::snprintf(count, sizeof count, " (%lld bytes)\n", bytes);
  line.put(count);
  line.flush();
}

// The copy itself, in blocks of 32000 bytes, with a running count of the bytes written.
#include <cerrno>
#include <cstring>

#include "app/bravel.h"
#include "app/text.h"
#include "platform/console/conio.h"
#include "platform/console/shown_names.h"
#include "platform/dos/dos.h"

namespace {
// Below 32768: a block count must never be mistaken for the failure value -1.
constexpr unsigned block_size = 32000;
}  // namespace

int CopyFile(const char* src, const char* dest) {
  unsigned long numxferred = 0;

  char* buffer = static_cast<char*>(dos::calloc(block_size + 1, 1));
  if (buffer == nullptr) {
    set_text(dir, " Not enough memory for transfer buffer.");
    fatal_window(" ERROR Memory ", dir, {nullptr, errno});
  }

  int fd1 = dos::open(src, dos::O_BINARY | dos::O_RDONLY);
  if (fd1 == -1) {
    const failure_cause cause{src, errno};
    dos::free(buffer);
    fatal_window(" ERROR File not Found ", " Source file not found. ", cause);
  }
  // A copy onto itself is refused outright wherever the file can be recognised.
  if (dos::same_file(fd1, dest)) {
    dos::free(buffer);
    fatal_window(" ERROR Same File ", " Source and destination are the same file. ", {dest, 0});
  }
  // An existing destination stays as it is until the whole copy is there (replace.h).
  dos::destination out;
  int fd2 = dos::open_destination(out, dest, fd1);
  if (fd2 == -1) {
    const failure_cause cause{dest, errno};
    dos::free(buffer);
    fatal_window(" ERROR File Opening ", " Destination file not successfully opened.", cause);
  }

  // Laid out in the cells the names take, which are their bytes for ASCII names.
  int names = con::shown_width(src) + con::shown_width(dest);
  int length = names + 14;
  if (length < 41) length = 41;

  window_no[3] = makewindow(static_cast<std::uint8_t>(40 - length / 2), 16,
                            static_cast<std::uint8_t>(40 + length / 2), 18, 0x79, 2, " Transferring file ");
  // Without its window (names too long for the screen) the texts would land in the
  // prompt's window and garble it: the copy then runs without them.
  bool shown = window_no[3] != nullptr;

  if (shown) {
    // The caller's path is left as it is; the window shows it upper-cased. A name that
    // fits the window fits this buffer.
    char shown_src[4 * con::screen_cols + 1];
    set_text(shown_src, src);
    make_upper_case(shown_src);
    con::textattr(0x7F);
    con::gotoxy((length - 39) / 2, 1);
    con::cprintf(" Transferring a copy of requested file:");
    con::textattr(0x70);
    int start = (length - (names + 13)) / 2;
    con::gotoxy(start < 1 ? 1 : start, 2);
    con::cputs(" < ");
    con::cputs_shown(shown_src);
    con::cputs(" >");
    con::textattr(0x7F);
    con::cprintf(" to ");
    con::textattr(0x70);
    con::cputs("< ");
    con::cputs_shown(dest);
    con::cputs(" >");
  }

  int num;
  while ((num = dos::read(fd1, buffer, block_size)) > 0) {
    if (dos::write(fd2, buffer, static_cast<unsigned>(num)) != num) {
      const failure_cause cause{dest, errno};
      dos::abandon_destination(out);
      fatal_window(" ERROR Writing File ", " Error trying to write to destination file.", cause);
    }
    numxferred += static_cast<unsigned long>(num);
    if (shown) {
      con::gotoxy((length - 28) / 2, 3);
      con::textattr(0x7F);
      con::cprintf("Bytes transferred = ");
      con::textattr(0x70);
      con::cprintf("%ld", static_cast<long>(numxferred));
    }
  }
  // A failed read is not the end of the file: the copy would look finished while short.
  if (num < 0) {
    const failure_cause cause{src, errno};
    dos::abandon_destination(out);
    fatal_window(" ERROR Reading File ", " Error trying to read from source file.", cause);
  }
  // Only now does the copy take the destination's place; a late write error (a full
  // share reports it at the close) still leaves the old file.
  if (dos::finish_destination(out, static_cast<long long>(numxferred)) != 0) {
    fatal_window(" ERROR Writing File ", " Error trying to write to destination file.", {dest, errno});
  }
  dos::close(fd1);
  dos::free(buffer);
  return 0;
}

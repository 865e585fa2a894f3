// The copy itself, with a running count of the bytes copied: a clone where the file
// system can share the bytes, otherwise blocks of 32000 bytes or a multiple of it,
// holes kept as holes.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

#include "app/bravel.h"
#include "app/text.h"
#include "platform/console/conio.h"
#include "platform/console/shown_names.h"
#include "platform/dos/dos.h"

namespace {

// Every block is a multiple of 32000 bytes, so with full reads the count rises in steps
// of 32000 as it always has. Blocks grow while they take little time and shrink when
// they take long, so that a slow share still shows a count that moves.
constexpr unsigned block_step = 32000;
constexpr unsigned largest_block = transfer_buffer_size;
static_assert(largest_block % block_step == 0);
constexpr auto grow_below = std::chrono::milliseconds(4);
constexpr auto shrink_above = std::chrono::milliseconds(12);

unsigned next_block(unsigned block, std::chrono::steady_clock::duration took) {
  if (took < grow_below && block < largest_block) return block * 2;
  if (took > shrink_above && block > block_step) return block / 2;
  return block;
}

// Row 3 of the transfer window, which CopyFile has opened (or could not: then nothing
// is shown) with the width figure length; and the progress of a copy of count_total
// bytes, which line mode shows instead.
bool count_shown = false;
int count_length = 41;
long count_total = -1;

void show_count(long numxferred) {
  con::progress(numxferred, count_total);
  if (!count_shown) return;
  con::gotoxy((count_length - 28) / 2, 3);
  con::textattr(0x7F);
  con::cprintf("Bytes transferred = ");
  con::textattr(0x70);
  con::cprintf("%ld", numxferred);
}

// The destination side of the copy: where its position is, and how it takes a hole.
struct destination {
  int fd;
  bool in_place;   // written over an existing file: a hole must clear the old bytes
  bool seekable;   // a regular file; anything else gets its holes as zeros
  long pos;        // the handle's position
  long written;    // the length the file has reached through its writes
  unsigned piece;  // writes are cut where the file's offset is a multiple of it; 0: never
};

bool put(destination& d, const char* bytes, long at, unsigned n) {
  if (d.pos != at && dos::seek_to(d.fd, at) != at) return false;
  // Cut at the destination's piece boundaries, where it has them.
  for (unsigned done = 0; done < n;) {
    unsigned k = n - done;
    if (d.piece != 0) {
      unsigned to_boundary = d.piece - static_cast<unsigned>(static_cast<unsigned long>(at + done) % d.piece);
      if (k > to_boundary) k = to_boundary;
    }
    if (dos::write(d.fd, bytes + done, k) != static_cast<int>(k)) return false;
    done += k;
  }
  d.pos = at + static_cast<long>(n);
  if (d.pos > d.written) d.written = d.pos;
  return true;
}

// [at, at + n) of the source is a hole. A new file skips it; an old file's bytes there
// are punched out, or overwritten with zeros where the file system cannot punch.
bool put_hole(destination& d, char* buffer, long at, long n) {
  if (d.seekable && !d.in_place) return true;
  if (d.seekable && dos::punch_hole(d.fd, at, n) == 0) return true;
  std::memset(buffer, 0, n < static_cast<long>(largest_block) ? static_cast<std::size_t>(n) : largest_block);
  for (long done = 0; done < n;) {
    long piece = n - done < static_cast<long>(largest_block) ? n - done : static_cast<long>(largest_block);
    if (!put(d, buffer, at + done, static_cast<unsigned>(piece))) return false;
    done += piece;
  }
  return true;
}

// Reads until n bytes are in or the source ends (a short read is not yet its end);
// -1 on a failed read.
int read_full(int fd, char* buffer, unsigned n) {
  unsigned got = 0;
  while (got < n) {
    int k = dos::read(fd, buffer + got, n - got);
    if (k < 0) return -1;
    if (k == 0) break;
    got += static_cast<unsigned>(k);
  }
  return static_cast<int>(got);
}

void no_count(long) {}

// What the replacement did that the user should know of, on standard error.
void report_notes(dos::destination& out, const char* dest) {
  for (const std::string& note : out.notes) report_note(dest, note.c_str());
  out.notes.clear();
}

// Abandons the destination after a failure, saying first what became of it.
void give_up(dos::destination& out, const char* dest) {
  int error = errno;
  dos::abandon_destination(out);
  report_notes(out, dest);
  errno = error;
}

// Whether the source is not what it was when the copy began, or, where its length is its
// content's, not as long as the copy.
bool changed_while_copied(int fd1, const dos::file_stamp& before, long copied) {
  if (before.size < 0) return false;
  dos::file_stamp after;
  if (dos::stamp_of(fd1, after) != 0 || !dos::same_stamp(before, after)) return true;
  return before.length_is_content && before.size != copied;
}

}  // namespace

copy_end copy_contents(int fd1, int fd2, bool in_place, char* buffer, void (*show)(long numxferred), long* copied,
                       bool* cloned) {
  destination d{fd2, in_place, dos::regular_file(fd2), 0, 0, dos::write_piece(fd2)};
  *copied = 0;
  if (cloned != nullptr) *cloned = false;

  if (dos::clone_file(fd1, fd2) == 0) {
    if (cloned != nullptr) *cloned = true;
    long total = dos::filelength(fd1);
    if (total < 0) return copy_end::read_failed;
    // A clone onto a longer old file leaves its tail.
    if (in_place && dos::chsize(fd2, total) != 0) return copy_end::write_failed;
    if (total > 0) show(total);
    *copied = total;
    return copy_end::done;
  }

  // The source's data runs: [data, data_end) is the run at or after the copy's point;
  // past its end the next one is asked for. A file that cannot tell is all data. After
  // the last run only a hole up to the end of the file is left (at_tail).
  constexpr long no_end = std::numeric_limits<long>::max();
  long data = 0, data_end = 0;
  bool holes_known = true, at_tail = false;
  long src_pos = 0;
  long numxferred = 0;
  bool ended = false;
  unsigned block = block_step;
  // Between two host files that take writes of any size, the blocks are copied inside
  // the kernel, as cp does.
  bool in_kernel = d.seekable && d.piece == 0;

  while (!ended) {
    auto started = std::chrono::steady_clock::now();
    const long block_end = numxferred + block;
    long at = numxferred;
    while (at < block_end) {
      if (holes_known && at >= data_end && !at_tail) {
        int found = dos::next_data(fd1, at, &data, &data_end);
        if (found >= 0) src_pos = -1;  // the answer moved the source's position
        if (found == 0) {
          long size = dos::filelength(fd1);
          if (size < 0) return copy_end::read_failed;
          data = data_end = size > at ? size : at;
          at_tail = true;
        } else if (found < 0) {
          holes_known = false;
          data = at;
          data_end = no_end;
        }
      }
      if (at < data) {
        long gap = (data < block_end ? data : block_end) - at;
        if (!put_hole(d, buffer, at, gap)) return copy_end::write_failed;
        at += gap;
        continue;
      }
      if (at_tail) {
        // At the end: the count shows it first. Then the copy ends as it always has, at
        // a read that delivers nothing; a file that has grown meanwhile is copied on.
        if (at > numxferred) break;
        holes_known = at_tail = false;
        data_end = no_end;
      }
      long run_end = data_end < block_end ? data_end : block_end;
      unsigned want = static_cast<unsigned>(run_end - at);
      long num = -1;
      if (in_kernel) {
        num = dos::copy_range(fd1, fd2, at, want);
        if (num >= 0) {
          src_pos = d.pos = -1;  // neither position moved
          if (num > 0 && at + num > d.written) d.written = at + num;
        } else {
          in_kernel = false;  // read and write from here on, and they tell what failed
        }
      }
      if (num < 0) {
        if (src_pos != at && dos::seek_to(fd1, at) != at) return copy_end::read_failed;
        num = read_full(fd1, buffer, want);
        if (num < 0) return copy_end::read_failed;
        src_pos = at + num;
        if (num > 0 && !put(d, buffer, at, static_cast<unsigned>(num))) return copy_end::write_failed;
      }
      at += num;
      *copied = at;
      if (static_cast<unsigned>(num) < want) {
        ended = true;
        break;
      }
    }
    if (at == numxferred) break;
    numxferred = at;
    *copied = numxferred;
    show(numxferred);
    block = next_block(block, std::chrono::steady_clock::now() - started);
  }

  // A file that ends in a hole gets its length here; an old file written in place is
  // cut to the copy's length.
  if (d.seekable && (in_place || d.written < numxferred) && dos::chsize(fd2, numxferred) != 0)
    return copy_end::write_failed;
  return copy_end::done;
}

int CopyFile(const char* src, const char* dest) {
  // One buffer for the whole copy, as large as the largest block.
  char* buffer = static_cast<char*>(dos::calloc_large(transfer_buffer_size));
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
  dos::file_stamp before;
  if (dos::stamp_of(fd1, before) != 0) before.size = -1;
  // An existing destination stays as it is until the whole copy is there (replace.h).
  dos::destination out;
  const int into = dos::open_destination(out, dest, fd1);
  if (into == -1) {
    const failure_cause cause{dest, errno, out.why};
    dos::free(buffer);
    fatal_window(" ERROR File Opening ", " Destination file not successfully opened.", cause);
  }

  // Laid out in the cells the names take, which are their bytes for ASCII names.
  int names = con::shown_width(src) + con::shown_width(dest);
  int length = names + 14;
  if (length < 41) length = 41;

  window_no[3] = makewindow_on_screen(40 - length / 2, 16, 40 + length / 2, 18, 0x79, 2, " Transferring file ");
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

  count_shown = shown;
  count_length = length;
  count_total = dos::filelength(fd1);
  con::progress(0, count_total);
  long numxferred = 0;
  bool cloned = false;
  copy_end end = copy_contents(fd1, into, out.in_place, buffer, show_count, &numxferred, &cloned);
  if (end != copy_end::done) {
    // A failed read is not the end of the file: the copy would look finished while short.
    const bool reading = end == copy_end::read_failed;
    const failure_cause cause{reading ? src : dest, errno};
    give_up(out, dest);
    if (reading) fatal_window(" ERROR Reading File ", " Error trying to read from source file.", cause);
    fatal_window(" ERROR Writing File ", " Error trying to write to destination file.", cause);
  }
  // A source cut short, grown or rewritten meanwhile has been copied as no version of it
  // ever was. A clone shares the bytes of one moment and reads nothing.
  if (!cloned && changed_while_copied(fd1, before, numxferred)) {
    give_up(out, dest);
    fatal_window(" ERROR Reading File ", " Error trying to read from source file.",
                 {src, 0, "the source changed while it was copied"});
  }
  // Staged: only now, with the whole source in hand, is the old file written over.
  if (out.way == dos::replace_way::staged) {
    const int staged = dos::staged_copy(out);
    long rewritten = 0;
    if (staged < 0 || copy_contents(staged, out.fd, true, buffer, no_count, &rewritten) != copy_end::done) {
      const failure_cause cause{dest, errno};
      dos::keep_staged_copy(out);
      give_up(out, dest);
      fatal_window(" ERROR Writing File ", " Error trying to write to destination file.", cause);
    }
  }
  // Only now does the copy take the destination's place; a late write error (a full
  // share reports it at the close) still leaves the old file.
  if (dos::finish_destination(out, static_cast<long long>(numxferred)) != 0) {
    const failure_cause cause{dest, errno, out.why};
    report_notes(out, dest);
    // The path no longer leads to the folder the copy was made in: no file was created.
    if (out.folder_moved) fatal_window(" ERROR File Opening ", " Destination file not successfully opened.", cause);
    fatal_window(" ERROR Writing File ", " Error trying to write to destination file.", cause);
  }
  report_notes(out, dest);
  report_copied(src, dest, numxferred);
  dos::close(fd1);
  dos::free(buffer);
  return 0;
}

// Entry: the command line and the fixed run sequence of a transfer.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/bravel.h"
#include "app/text.h"
#include "platform/console/conio.h"
#include "platform/dos/dos.h"

namespace {

// Only the first letter counts, in either case; any other ends the run before a window opens.
direction direction_of(const char* ud_flag) {
  switch (dos::tolower(static_cast<unsigned char>(ud_flag[0]))) {
    case 'd':
      return direction::download;
    case 'u':
      return direction::upload;
    default:
      bad_first_argv();
  }
}

[[noreturn]] void usage(const char* program) {
  dos::fnsplit(program, drive, dir, filename, ext);
  set_text(dir, " Usage: ");
  make_upper_case(filename);
  append_text(dir, filename);
  append_text(dir, " u/d FILE ");
  fatal_window(" ERROR Syntax ", dir);
}

}  // namespace

int main(int argc, char* argv[]) {
  con::claim_standard_descriptors();
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG and the copy reports
  // it as any failed write; by default the signal would kill the program with no window
  // and the terminal left in raw mode.
  std::signal(SIGXFSZ, SIG_IGN);
  command_line cl;
  if (const int status = parse_command_line(argc, argv, cl); status >= 0) return status;
  if (cl.batch > 0) con::use_line_mode(cl.batch);
  // While the program waits for a server, the screen shows what has been drawn so far.
  dos::set_long_wait_hook(con::flush);
  con::textattr(0x03);
  con::clrscr();

  if (cl.operands != 2) usage(argc > 0 && argv[0] != nullptr ? argv[0] : "BRAVEL");

  const direction way = direction_of(cl.operand[0]);
  const char* remote = cl.operand[1];
  GetFilename(remote, way);

  if (way == direction::download) {
    long ow_filesize = OverWrite(fname);
    is_space_avail(remote, fname, ow_filesize);
    CopyFile(remote, fname);
  } else {
    is_space_avail(fname, remote, 0);
    CopyFile(fname, remote);
  }

  program_info();
  close_out();
  dos::exit(EXIT_DONE);
}

// Entry: the command line and the fixed run sequence of a transfer.
#include <cstring>

#include "app/bravel.h"
#include "app/text.h"
#include "platform/console/conio.h"
#include "platform/dos/dos.h"

int main(int argc, char* argv[]) {
  con::textattr(0x03);
  con::clrscr();

  if (argc != 3) {
    dos::fnsplit(argc > 0 && argv[0] != nullptr ? argv[0] : "BRAVEL", drive, dir, filename, ext);
    set_text(dir, " Usage: ");
    make_upper_case(filename);
    append_text(dir, filename);
    append_text(dir, " u/d FILE ");
    error_window(" ERROR Syntax ", dir, 1);
  }

  char* remote = argv[2];
  GetFilename(remote, argv[1]);

  if (dos::tolower(static_cast<unsigned char>(argv[1][0])) == 'd') {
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

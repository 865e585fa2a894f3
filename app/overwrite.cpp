// The question before a download replaces an existing local file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/bravel.h"
#include "platform/console/conio.h"
#include "platform/console/shown_names.h"
#include "platform/dos/dos.h"
#include "platform/dos/resolved.h"

long OverWrite(char* fil) {
  long ow_filesize = 0;

  // fil is fname: the space check and the copy that follow see the upper-cased name. On
  // the host they still find the names as they were typed first.
  make_upper_case(fil);
  dos::typed_as(fil, fname_as_given);
  if (!Exists(fil)) return 0;

  // Laid out in the cells the name takes, which are its bytes for an ASCII name.
  int length = con::shown_width(fil) + 40;
  window_no[2] = makewindow_on_screen(40 - length / 2, 14, 40 + length / 2, 14, 0x74, 2, " Overwrite? ");
  con::textattr(0x7F);
  con::cprintf(" Overwrite the existing file ");
  con::textattr(0x70);
  con::cputs("< ");
  con::cputs_shown(fil);
  con::cputs(" >? ");
  con::textattr(0x7F);
  int xpos = con::wherex();
  int ypos = con::wherey();

  // The default answer goes through standard output, so on the console it takes the
  // colours of the answer field; the typed answer below is written in white on black.
  con::printf("%s", "   ");
  con::gotoxy(xpos, ypos);
  con::textattr(0x0F);
  con::printf("%s", "No");
  con::gotoxy(xpos, ypos);

  bool failed = false;
  char overwriteYN = static_cast<char>(con::getch(&failed));
  if (failed) input_gone("answer to the overwrite question");
  if (dos::toupper(static_cast<unsigned char>(overwriteYN)) == 'Y') {
    con::cprintf("Yes");
    // A device (/dev/null) has no length to give back to the space check.
    if (dos::is_device(fil)) return 0;
    std::FILE* file = dos::fopen(fil, "r");
    if (file == nullptr) {
      fatal_window(" ERROR Opening * File ", " Error in opening source file for status info...", {fil, errno});
    }
    ow_filesize = dos::filelength(fileno(file));
    if (ow_filesize == -1) fatal_window(" ERROR File Length ", " Error obtaining file length", {fil, errno});
    dos::fclose(file);
    return ow_filesize;
  }

  con::cprintf("No");
  report_ending(fil, "not replaced (the answer was not Y)", 0, at_terminal::not_told);
  close_out();
  dos::exit(EXIT_REFUSED);
}

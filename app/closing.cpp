// The window registry and the closing sequence that removes its windows one by one.
#include "app/bravel.h"
#include "app/text.h"
#include "platform/console/conio.h"
#include "platform/dos/process.h"

windowtype* window_no[6];

void close_out() {
  for (int i = 1; i < 6; ++i) {
    if (window_no[i] == nullptr) continue;
    con::delay(650);
    // Raising first makes a registered window removable even from under the
    // unregistered ones (message windows) that stay on the screen.
    shiftwindow(window_no[i]);
    deletewindow(window_no[i]);
    // Emptied whatever the delete did (the program tests no window result): a slot never
    // goes on naming a window that is gone.
    window_no[i] = nullptr;
  }
  con::window(1, 1, 80, 25);
  con::gotoxy(1, 23);
}

void input_gone(const char* what_was_wanted) {
  char what[96];
  set_text(what, "no ");
  append_text(what, what_was_wanted);
  append_text(what, ": standard input failed or its terminal went away");
  report_ending(nullptr, what);
  close_out();
  dos::exit(EXIT_FAILED);
}

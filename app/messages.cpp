// The message windows: failures, the bad first argument and the program information.
#include <cstring>

#include "app/bravel.h"
#include "app/text.h"
#include "platform/console/conio.h"
#include "platform/console/shown_names.h"
#include "platform/dos/process.h"

namespace {
const char version[] = "1.04 ";
const char release_date[] = "09/07/90";
const char authors[] = "BRAVEL developers";

void show_message(const char* error_title, const char* error_msg) {
  // A message may hold a name: it is laid out and written as names are shown.
  int msglen = con::shown_width(error_msg);
  // startxpos + endxpos is always 79, so every message window is centred on the screen.
  int startxpos = 39 - msglen / 2;
  int endxpos = 40 + msglen / 2;

  // Not registered: a message window stays on the screen after the program has ended.
  makewindow_on_screen(startxpos, 10, endxpos, 10, 0x74, 2, error_title);
  con::textattr(0x70);
  con::cputs_shown(error_msg);
}
}  // namespace

void error_window(const char* error_title, const char* error_msg, int fatal_flag) {
  if (fatal_flag == 1) fatal_window(error_title, error_msg);
  show_message(error_title, error_msg);
}

void fatal_window(const char* error_title, const char* error_msg, failure_cause cause) {
  report_ending(cause.path, cause.what != nullptr ? cause.what : failure_text(error_title, error_msg), cause.err);
  show_message(error_title, error_msg);
  close_out();
  dos::exit(EXIT_FAILED);
}

void bad_first_argv() {
  char msg[41];
  set_text(msg, " 1st parameter apparently not \"d\" or \"u\"");
  fatal_window(" ERROR with first argument ", msg);
}

void program_info() {
  makewindow(40, 22, 78, 23, 0x71, 2, " Program Information ");
  con::textattr(0x70);
  con::cprintf(" BRAVEL v%s released %s\n\r", version, release_date);
  con::cprintf("       by: %s ", authors);
}

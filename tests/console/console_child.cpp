// A small program on the console layer for the terminal tests: each scenario draws,
// reads keys or waits the way the real program does, then ends as it would.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/console/conio.h"

namespace {

// Shows each key's code until 'q'.
void keys() {
  con::cputs("ready");
  for (;;) {
    const int k = con::getch();
    con::cprintf("[%ld]", static_cast<long>(k));
    if (k == 'q') return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (std::strcmp(what, "draw") == 0) {
    con::textattr(0x1E);
    con::clrscr();
    con::window(10, 5, 30, 8);
    con::textattr(0x4F);
    con::cprintf("Hello \xC9\xCD\xBB");
    con::printf("%s", "XY");
    con::gotoxy(2, 3);
    std::exit(0);  // as the program ends: through exit, not by returning
  }
  if (std::strcmp(what, "keys") == 0) {
    keys();
    std::exit(0);
  }
  if (std::strcmp(what, "line") == 0) {
    con::textattr(0x07);
    con::clrscr();
    con::cputs("> ");
    char buf[8];
    char* got = con::gets(buf, sizeof buf);
    con::cprintf("<%s>", got == nullptr ? "null" : got);
    con::getch();
    std::exit(0);
  }
  if (std::strcmp(what, "printf") == 0) {
    con::clrscr();
    con::printf("to stdout\n");
    con::cputs("on screen");
    std::exit(0);
  }
  if (std::strcmp(what, "burst") == 0) {
    // A stream of updates far faster than any terminal needs them.
    for (long i = 1; i <= 200000; ++i) {
      con::gotoxy(1, 1);
      con::textattr(static_cast<int>(i & 0x7F));
      con::cprintf("%ld", i);
    }
    con::delay(1);
    con::cputs(" done");
    con::getch();
    std::exit(0);
  }
  if (std::strcmp(what, "wait") == 0) {
    con::clrscr();
    con::cputs("waiting");
    con::getch();
    std::exit(0);
  }
  if (std::strcmp(what, "abandon") == 0) {
    // Ends without giving the terminal back, so the tests can tell that they would see it.
    con::cputs("abandon");
    con::flush();
    _exit(0);
  }
  return 2;
}

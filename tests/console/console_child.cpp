// A small program on the console layer for the terminal tests: each scenario draws,
// reads keys or waits the way the real program does, then ends as it would.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/console/conio.h"
#include "platform/dos/ending_signals.h"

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

// What a drive whose temporary file lives on a server does: the first ending signal
// only wakes its loop, which tidies up and then ends the run as the signal would have.
// "stuck": the loop never gets there, and a second signal must end the program.
int wake[2] = {-1, -1};

void mark(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t w = write(wake[1], &b, 1);
}

void deferred(bool stuck) {
  if (pipe(wake) != 0) std::exit(3);
  dos::defer_interruptions(mark);
  con::clrscr();
  con::cputs("waiting");
  con::flush();
  unsigned char sig = 0;
  while (read(wake[0], &sig, 1) != 1) {
    if (errno != EINTR) std::exit(3);
  }
  con::cputs(" tidying");
  con::flush();
  if (stuck) {
    for (;;) pause();
  }
  dos::end_interrupted(sig);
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
  if (std::strcmp(what, "deferred") == 0 || std::strcmp(what, "deferred-stuck") == 0) {
    deferred(std::strcmp(what, "deferred-stuck") == 0);
  }
  if (std::strcmp(what, "abandon") == 0) {
    // Ends without giving the terminal back, so the tests can tell that they would see it.
    con::cputs("abandon");
    con::flush();
    _exit(0);
  }
  return 2;
}

// The options every Linux tool answers: --help (-h) and --version (-V), on standard
// output, without drawing anything.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/bravel.h"

namespace {

const char help[] =
    "Usage: bravel u|d FILE\n"
    "Copies one file between FILE, the remote path, and a local path typed at the\n"
    "prompt, under a full-screen text interface: d (download) copies FILE to the\n"
    "local path, u (upload) the local path to FILE. Only the first letter counts.\n"
    "\n"
    "Drives: X:\\DIR\\FILE.EXT is a file under the folder named by BRAVEL_DRIVE_X;\n"
    "C: defaults to ~/.local/share/bravel/drive_c. A path without a drive letter is\n"
    "a host path. The local path must be on A: to D: or be a host path; an empty\n"
    "line selects C:\\TEMP\\ and the remote file's name.\n"
    "\n"
    "Scripted answers: the first line of standard input is the local path, the next\n"
    "byte answers the overwrite question (Y or y replaces the file).\n"
    "\n"
    "Replacing: an existing file is replaced only by a whole copy, flushed to the\n"
    "disk, with its owner, mode, ACL and attributes; a source that changes while it\n"
    "is copied is not copied (status 2).\n"
    "\n"
    "Colours: BRAVEL_PALETTE=contrast keeps the layout and hues with every text at\n"
    "a contrast of 4.5 or more (WCAG AA); cga, ansi and mono choose other palettes.\n"
    "\n"
    "Exit status: 0 copied; 1 overwrite refused or not enough space; 2 any other\n"
    "failure; 128+N ended by signal N (130 Ctrl-C).\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "See bravel(1) for the whole story.\n";

const char version_line[] = "bravel 1.04\n";

bool is(const char* arg, const char* a, const char* b) { return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0; }

// A failed write (a closed pipe, a full disk) is a failure, as for any other tool.
int print(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "bravel: cannot write to standard output: %s\n", std::strerror(errno));
    return EXIT_FAILED;
  }
  return EXIT_DONE;
}

}  // namespace

int info_option(int argc, char* argv[]) {
  if (argc != 2 || argv[1] == nullptr) return -1;
  if (is(argv[1], "--help", "-h")) return print(help);
  if (is(argv[1], "--version", "-V")) return print(version_line);
  return -1;
}

// The command line as Linux tools take it: options only before the direction argument
// (-h, -V, -b and their long forms, -- to end them), then the operands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "app/bravel.h"
#include "platform/console/escaped.h"

namespace {

const char help[] =
    "Usage: bravel [-b] u|d FILE\n"
    "Copies one file between FILE, the remote path, and a local path typed at the\n"
    "prompt, under a full-screen text interface: d (download) copies FILE to the\n"
    "local path, u (upload) the local path to FILE. Only the first letter counts.\n"
    "\n"
    "Drives: X:\\DIR\\FILE.EXT is a file under the folder named by BRAVEL_DRIVE_X;\n"
    "C: defaults to ~/.local/share/bravel/drive_c. A path without a drive letter is\n"
    "a host path. The local path must be on A: to D: or be a host path; an empty\n"
    "line selects C:\\TEMP\\ and the remote file's name.\n"
    "BRAVEL_DRIVE_X=sftp://[user@]host[:port]/path (or .../~/path, below the login\n"
    "folder) makes X: a folder on an SSH server, reached through ssh, which must log\n"
    "in without asking; BRAVEL_SSH is the command in ssh's place.\n"
    "\n"
    "SMB shares: BRAVEL_DRIVE_X=smb://[domain;][user@]server[:port]/share[/path]\n"
    "makes X: that folder of the share. Login: a Kerberos ticket, else the user\n"
    "name and password of the file BRAVEL_SMB_AUTH names (smbclient's\n"
    "--authentication-file format, readable by you alone), else a guest session.\n"
    "A copy past its first MiB goes over two more connections, in helper processes.\n"
    "\n"
    "Scripted answers: the first line of standard input is the local path, the next\n"
    "byte answers the overwrite question (Y or y replaces the file).\n"
    "\n"
    "Line mode (-b, and on a terminal that cannot place its cursor): no screen, no\n"
    "pauses; the same steps, answers and exit statuses. At a terminal the prompt\n"
    "and the question are plain lines on standard error, answered with the\n"
    "terminal's own line editing; the copy shows one progress line (bytes,\n"
    "percentage, rate, time left), and the run ends with a line saying what was\n"
    "copied where.\n"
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
    "  -b, --batch    line mode; twice, a new progress line every 10 %\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "  --             end of the options (a direction or FILE that starts with -)\n"
    "\n"
    "See bravel(1) for the whole story.\n";

const char version_line[] = "bravel 1.04\n";

// A failed write (a closed pipe, a full disk) is a failure, as for any other tool.
int print(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "bravel: cannot write to standard output: %s\n", std::strerror(errno));
    return EXIT_FAILED;
  }
  return EXIT_DONE;
}

// getopt_long's own messages name argv[0] as it was typed, a whole path; these name the
// program as its other lines do, with the option's bytes escaped as paths are.
int bad_option(const char* arg, int letter, bool known) {
  con::line_text<512> line;
  if (known) {
    // A long option given an argument it does not take (--help=x).
    line.put("bravel: option '");
    const char* equals = std::strchr(arg, '=');
    con::put_escaped(line, arg, equals != nullptr ? static_cast<std::size_t>(equals - arg) : std::strlen(arg));
    line.put("' doesn't allow an argument\n");
  } else if (letter != 0) {
    const char c = static_cast<char>(letter);
    line.put("bravel: invalid option -- '");
    con::put_escaped(line, &c, 1);
    line.put("'\n");
  } else {
    line.put("bravel: unrecognized option '");
    con::put_escaped(line, arg, std::strlen(arg));
    line.put("'\n");
  }
  line.put("Try 'bravel --help' for more information.\n");
  std::fwrite(line.data, 1, line.length, stderr);
  return EXIT_FAILED;
}

}  // namespace

int parse_command_line(int argc, char* argv[], command_line& cl) {
  static const option longs[] = {
      {"batch", no_argument, nullptr, 'b'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // "+": the first operand ends the options, so a path such as -notes.txt after the
  // direction is an operand. ":" first would change nothing: no option takes a value.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, "+bhV", longs, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'b':
        ++cl.batch;
        break;
      case 'h':
        return print(help);
      case 'V':
        return print(version_line);
      default:
        // optopt: the letter of an unknown short option, the value of a long one given an
        // argument, 0 for an unknown long one; argv[optind - 1] is the word it was in.
        return bad_option(argv[optind - 1], optopt, optopt == 'b' || optopt == 'h' || optopt == 'V');
    }
  }
  cl.operand = argv + optind;
  cl.operands = optind < argc ? argc - optind : 0;
  return -1;
}

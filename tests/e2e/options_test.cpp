// The command line as Linux tools take it: options only before the direction argument
// (-b, -h, -V and their long forms), "--" to end them, everything from the direction on
// an operand; --help and --version print and draw nothing, and an unknown option is
// told on standard error, status 2, with nothing drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/term.h"

using e2e::Drives;
using e2e::Term;
using e2e::read_file;
using e2e::write_file;

namespace {

std::vector<std::string> command(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BRAVEL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// --help, -h, --version and -V: on standard output, status 0, nothing drawn, whatever
// follows them.
TEST(Options, HelpAndVersionPrintAndDrawNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"--help"}, "Usage: bravel [-b] u|d FILE\n"},
      {{"-h"}, "Usage: bravel [-b] u|d FILE\n"},
      {{"--he"}, "Usage: bravel [-b] u|d FILE\n"},  // a long option's unique start
      {{"-b", "--help", "d", "F:\\X.TXT"}, "Usage: bravel [-b] u|d FILE\n"},
      {{"--version"}, "bravel 1.04\n"},
      {{"-V"}, "bravel 1.04\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Term t;
    t.start(command(c.args), {.stdout_to = e2e::Stdout::file, .stdout_file = t.dir() / "stdout"});
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 0) << st;
    EXPECT_EQ(t.bytes_sent(), 0u) << "drawn\n" << t.dump();
    const auto out = read_file(t.dir() / "stdout");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->substr(0, out->find('\n') + 1), c.first_line);
    if (c.first_line[0] == 'U') {
      for (const char* topic : {"BRAVEL_DRIVE_", "standard input", "Exit status", "--version",
                                "BRAVEL_PALETTE=contrast", "--batch", "Line mode"})
        EXPECT_NE(out->find(topic), std::string::npos) << topic;
    } else {
      EXPECT_EQ(*out, c.first_line);
    }
  }
}

// At a terminal, where the screen would be drawn: two lines on standard error, status 2,
// not one byte on the terminal.
TEST(Options, UnknownOptionIsToldAndNothingIsDrawn) {
  const std::string try_help = "Try 'bravel --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string told;
  } cases[] = {
      {{"--foo"}, "bravel: unrecognized option '--foo'\n"},
      {{"--foo=1", "d", "F:\\X.TXT"}, "bravel: unrecognized option '--foo=1'\n"},
      // The DOS habit of a slash-less switch is an option here, as in any Linux tool.
      {{"-d", "F:\\X.TXT"}, "bravel: invalid option -- 'd'\n"},
      {{"-b", "-x", "d", "F:\\X.TXT"}, "bravel: invalid option -- 'x'\n"},
      {{"-bq", "d", "F:\\X.TXT"}, "bravel: invalid option -- 'q'\n"},
      {{"--help=yes"}, "bravel: option '--help' doesn't allow an argument\n"},
      {{"--batch=2", "d", "F:\\X.TXT"}, "bravel: option '--batch' doesn't allow an argument\n"},
      // Its bytes are escaped as paths are.
      {{"--\x1b[31m"}, "bravel: unrecognized option '--\\033[31m'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    Term t;
    t.start(command(c.args));
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 2) << st;
    EXPECT_EQ(t.bytes_sent(), 0u) << "drawn\n" << t.dump();
    EXPECT_EQ(read_file(t.dir() / "stderr"), c.told + try_help);
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  }
}

// Everything from the direction on is an operand, "--" ends the options before it, and
// the operands are still exactly two. Headless runs, answered from a pipe.
TEST(Options, OperandsStartAtTheDirection) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string told;  // standard error
    bool copied;       // C:\X.TXT holds the source
  } cases[] = {
      // A host path that starts with -, after the direction.
      {"path starting with -", {"d", "-notes.txt"}, 0, "", true},
      {"-- before the direction", {"--", "d", "-notes.txt"}, 0, "", true},
      {"-b then --", {"-b", "--", "d", "-notes.txt"}, 0, "bravel: -notes.txt: copied to C:\\X.TXT (5 bytes)\n", true},
      // After "--" a direction of "-d" is an operand, and names no direction.
      {"-- -d", {"--", "-d", "-notes.txt"}, 2, "bravel: the first argument is neither d nor u\n", false},
      // -b after the direction is a third operand.
      {"-b after the operands", {"d", "-notes.txt", "-b"}, 2,
       "bravel: wrong number of arguments (usage: bravel [-b] u|d FILE; see bravel --help)\n", false},
      {"-b alone", {"-b"}, 2, "bravel: wrong number of arguments (usage: bravel [-b] u|d FILE; see bravel --help)\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Term t;
    Drives d(t);
    write_file(t.dir() / "-notes.txt", "notes");
    e2e::Options opt = d.options({.cwd = t.dir(),
                                  .stdin_from = e2e::Stdin::pipe,
                                  .stdin_bytes = "C:\\X.TXT\n",
                                  .stdout_to = e2e::Stdout::file,
                                  .stdout_file = t.dir() / "stdout"});
    opt.wrapper = {"setsid", "-w"};
    t.start(command(c.args), opt);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), c.status) << st;
    EXPECT_EQ(read_file(t.dir() / "stderr"), c.told);
    EXPECT_EQ(read_file(d.c / "X.TXT").has_value(), c.copied);
    if (c.copied) {
      EXPECT_EQ(read_file(d.c / "X.TXT"), "notes");
    }
  }
}

}  // namespace

// The program driven by a script: the local path and the answer come through a pipe,
// as in  printf 'C:\\DL\\X.TXT\ny' | bravel d F:\\X.TXT > log
// with the screen on the terminal, or nowhere when there is no terminal at all.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/drives.h"
#include "tests/e2e/screen_checks.h"

using e2e::Drives;
using e2e::Pos;
using e2e::Term;
using e2e::read_file;
using e2e::write_file;

// Standard output is redirected, so the prompt's filler and the painted default answer
// go into it rather than onto the screen; the exit status tells the script what happened.
TEST(Script, PipedLineAndAnswerDriveTheTransfer) {
  struct Case {
    const char* what;
    bool headless;  // started without a controlling terminal (setsid)
    char answer;
    int status;
  };
  const Case cases[] = {
      {"screen on the terminal, answer y", false, 'y', 0},
      {"screen on the terminal, answer n", false, 'n', 1},
      {"no terminal at all, answer y", true, 'y', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Term t;
    Drives d(t);
    const std::string source = e2e::binary_content(70000, 12);
    write_file(d.f / "X.TXT", source);
    write_file(d.c / "DL" / "X.TXT", "old");
    e2e::Options opt = d.options({.stdin_from = e2e::Stdin::pipe,
                                  .stdin_bytes = std::string("C:\\DL\\X.TXT\n") + c.answer,
                                  .stdout_to = e2e::Stdout::file,
                                  .stdout_file = t.dir() / "stdout"});
    if (c.headless) opt.wrapper = {"setsid", "-w"};
    t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, opt);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, c.status) << st << t.dump();
    EXPECT_EQ(read_file(d.c / "DL" / "X.TXT"), c.status == 0 ? source : "old");
    EXPECT_EQ(read_file(t.dir() / "stdout"), " \t\t\t          No");

    if (c.headless) {
      EXPECT_EQ(t.bytes_sent(), 0u) << "drawn without a terminal\n" << t.dump();
    } else if (c.status == 0) {
      EXPECT_TRUE(e2e::frame_at(t, {39, 21, 79, 24}, 0x71, " Program Information "));
      EXPECT_TRUE(e2e::screen_clear_except(t, {{39, 21, 79, 24}}));
      EXPECT_EQ(t.cursor(), (Pos{1, 23}));
    } else {
      EXPECT_TRUE(e2e::screen_clear_except(t, {}));
    }
  }
}

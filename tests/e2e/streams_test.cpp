// Where the program's input and output go, and the terminal it draws on: input that ends
// early, standard output that nobody reads or that cannot be written, and terminals of
// other sizes than 80 x 25, fixed or changing during the run. The program goes on, ends
// with the status the run deserves, and draws what fits and nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/term.h"
#include "tests/e2e/terminal_output.h"

namespace fs = std::filesystem;
using e2e::KeptFiles;
using e2e::Term;
using e2e::Drives;

namespace {

// ---- input that ends early ---------------------------------------------------------------

// The same run with no terminal at all: a session of its own, so no /dev/tty either,
// and standard output to a file.
void without_terminal(e2e::Options& opt, const Term& t) {
  opt.wrapper = {"setsid", "-w"};
  opt.stdout_to = e2e::Stdout::file;
  opt.stdout_file = t.dir() / "stdout";
  // Without a screen, standard error is where a run says why it did not copy.
  opt.stderr_file = t.dir() / "stderr";
}

struct EndOfInput {
  const char* label;
  const char* input;  // everything standard input carries
  bool existing;      // C:\DST.BIN exists before the run
  int status;
  const char* lands;  // where the copy lands, relative to C:; nullptr: nowhere
};

void PrintTo(const EndOfInput& c, std::ostream* os) { *os << c.label; }

class InputEnds : public testing::TestWithParam<EndOfInput> {};

// On the terminal (the screen drawn there, input from a pipe) and with no terminal at
// all (a session of its own, so no /dev/tty either).
TEST_P(InputEnds, OnTheTerminalAndHeadless) {
  const EndOfInput& c = GetParam();
  for (bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "no terminal" : "screen on the terminal");
    Term t;
    Drives d(t);
    KeptFiles kept;
    const e2e::Overwriting files{.old = c.existing ? std::optional<std::string>("old") : std::nullopt,
                                 .kept = &kept,
                                 .keep_old = c.lands == nullptr};
    const std::string& src = files.source;
    e2e::place_files(d, files);
    e2e::Options opt = d.options({.stdin_from = e2e::Stdin::pipe, .stdin_bytes = c.input});
    if (headless) without_terminal(opt, t);
    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), c.status) << st << t.dump();
    EXPECT_EQ(kept.changes(), "");
    if (c.lands != nullptr) {
      EXPECT_EQ(e2e::content_problem(d.c / c.lands, src), "") << c.lands;
    }
    if (headless) {
      EXPECT_EQ(t.bytes_sent(), 0u) << "drawn without a terminal";
      // Without a screen, only standard error tells why a run did not copy.
      const std::string err = e2e::read_file(t.dir() / "stderr").value_or("");
      if (c.status == 0) {
        EXPECT_EQ(err, "");
      } else {
        EXPECT_TRUE(err.rfind("bravel: ", 0) == 0 && err.find('\n') == err.size() - 1) << err;
      }
    } else {
      if (c.status == 0) {
        EXPECT_TRUE(t.contains(" Program Information ")) << t.dump();
      }
      EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, InputEnds,
    testing::Values(
        // Nothing at all: an empty line, the default path under C:\TEMP.
        EndOfInput{"NothingAtThePrompt", "", false, 0, "TEMP/SRC.BIN"},
        EndOfInput{"LineWithoutItsEnd", "C:\\DST.BIN", false, 0, "DST.BIN"},
        EndOfInput{"LineEndingInCrLf", "C:\\DST.BIN\r\n", false, 0, "DST.BIN"},
        // The question's key is missing: not Y, so a refusal (after a whole line too:
        // download_test's).
        EndOfInput{"NoLineEndNothingAtTheQuestion", "C:\\DST.BIN", true, 1, nullptr}),
    [](const testing::TestParamInfo<EndOfInput>& i) { return std::string(i.param.label); });

// ---- standard input that fails --------------------------------------------------------------

struct FailingInput {
  const char* label;
  const char* stdin_file;  // opened as standard input; empty: the drive C: folder itself
  const char* title;       // the message window the run ends with; nullptr: none
  const char* line;        // what a run without a terminal writes on standard error
};

void PrintTo(const FailingInput& c, std::ostream* os) { *os << c.label; }

class InputFails : public testing::TestWithParam<FailingInput> {};

// A read that fails is no empty line: a folder as standard input (EISDIR) ends the run
// with status 2 and no new window, and nothing is copied to the default path. Input
// without a line end (/dev/zero) is read up to the byte that makes the line too long,
// at once, and refused.
TEST_P(InputFails, TheRunEndsWithoutCopying) {
  const FailingInput& c = GetParam();
  for (bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "no terminal" : "screen on the terminal");
    Term t;
    Drives d(t);
    e2e::write_file(d.f / "SRC.BIN", e2e::binary_content(40000));
    KeptFiles kept;
    kept.keep(d.f / "SRC.BIN");
    e2e::Options opt = d.options({.stdin_from = e2e::Stdin::file});
    opt.stdin_file = *c.stdin_file != '\0' ? fs::path(c.stdin_file) : d.c;
    if (headless) {
      without_terminal(opt, t);
      opt.stderr_file = t.dir() / "stderr";
    }
    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
    EXPECT_EQ(kept.changes(), "");
    EXPECT_FALSE(fs::exists(d.c / "TEMP" / "SRC.BIN")) << "copied to the default path";
    if (headless) {
      EXPECT_EQ(e2e::read_file(t.dir() / "stderr").value_or("(none)"), c.line);
      continue;
    }
    EXPECT_TRUE(t.mode_restored()) << t.mode_report();
    if (c.title != nullptr) {
      EXPECT_TRUE(t.contains(c.title)) << t.dump();
    } else {
      EXPECT_FALSE(t.contains(" ERROR")) << "a message window opened\n" << t.dump();
      EXPECT_FALSE(t.contains(" Enter Filename ")) << "the closing sequence did not run\n" << t.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, InputFails,
                         testing::Values(FailingInput{"FolderAsStandardInput", "", nullptr,
                                                      "bravel: no local path: standard input failed or its "
                                                      "terminal went away\n"},
                                         FailingInput{"DevZeroAsStandardInput", "/dev/zero", " ERROR Filename ",
                                                      "bravel: the local path is longer than 79 characters\n"}),
                         [](const testing::TestParamInfo<FailingInput>& i) { return std::string(i.param.label); });

// ---- standard output nobody can take -------------------------------------------------------

struct OutputCase {
  const char* label;
  e2e::Stdout out;
  const char* file;   // for Stdout::file
  const char* typed;  // the local path
  int status;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

class OutputGone : public testing::TestWithParam<OutputCase> {};

// The filler, the painted "No" and "Error in getdfree" go to standard output. Writing
// them may fail; the program must neither die of SIGPIPE nor change its status.
TEST_P(OutputGone, TheRunEndsAsItWouldHave) {
  const OutputCase& c = GetParam();
  Term t;
  Drives d(t);
  e2e::Overwriting run{.options = {.stdout_to = c.out}};
  const std::string& src = run.source;
  if (c.file != nullptr) run.options.stdout_file = c.file;
  ASSERT_TRUE(e2e::start_download(t, d, run)) << "the screen is on the terminal still";
  t.send(std::string(c.typed) + "\r");
  if (c.status == 0) {
    ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_TRUE(st.exited) << st;
  EXPECT_EQ(st.shell_status(), c.status) << st << t.dump();
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
  EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", c.status == 0 ? src : "old"), "");
  if (c.status == 0) {
    EXPECT_TRUE(t.contains(" Program Information ")) << t.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OutputGone,
    testing::Values(OutputCase{"ClosedPipe", e2e::Stdout::closed_pipe, nullptr, "C:\\DST.BIN", 0},
                    OutputCase{"DevFull", e2e::Stdout::file, "/dev/full", "C:\\DST.BIN", 0},
                    // D: has no folder behind it: the drive query fails and says so on
                    // standard output, which takes nothing.
                    OutputCase{"ClosedPipeFailedDriveQuery", e2e::Stdout::closed_pipe, nullptr, "D:\\X.BIN", 2},
                    OutputCase{"DevFullFailedDriveQuery", e2e::Stdout::file, "/dev/full", "D:\\X.BIN", 2}),
    [](const testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.label); });

// ---- terminals of other sizes ----------------------------------------------------------------

// Every cell of the 80 x 25 screen as the terminal shows it.
std::vector<e2e::Cell> screen_shot(const Term& t) {
  std::vector<e2e::Cell> cells;
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) cells.push_back(y <= t.rows() && x <= t.cols() ? t.cell(x, y) : e2e::Cell{});
  return cells;
}

// Cells of the terminal's first rows x cols that differ from the shot (blank and
// never-written count as the same); empty when none.
std::string differences(const Term& t, const std::vector<e2e::Cell>& shot, int rows, int cols) {
  std::string out;
  int count = 0;
  for (int y = 1; y <= rows && y <= 25; ++y) {
    for (int x = 1; x <= cols && x <= 80; ++x) {
      e2e::Cell a = t.cell(x, y), b = shot[(y - 1) * 80 + (x - 1)];
      bool blank_a = a.ch == 0 || a.ch == U' ', blank_b = b.ch == 0 || b.ch == U' ';
      if ((a.ch == b.ch || (blank_a && blank_b)) && a.fg == b.fg && a.bg == b.bg) continue;
      if (++count <= 10) {
        out += "cell " + std::to_string(x) + "," + std::to_string(y) + ": U+" + std::to_string(a.ch) + " " +
               std::to_string(a.fg) + "/" + std::to_string(a.bg) + " instead of U+" + std::to_string(b.ch) + " " +
               std::to_string(b.fg) + "/" + std::to_string(b.bg) + "\n";
      }
    }
  }
  if (count > 10) out += "... " + std::to_string(count) + " cells in all\n";
  return out;
}

// Cells outside the 80 x 25 screen that hold anything (a terminal larger than the screen).
std::string written_outside_screen(const Term& t) {
  std::string out;
  for (int y = 1; y <= t.rows(); ++y) {
    for (int x = 1; x <= t.cols(); ++x) {
      if ((x > 80 || y > 25) && t.ch(x, y) != 0 && t.ch(x, y) != U' ')
        out += "cell " + std::to_string(x) + "," + std::to_string(y) + "\n";
    }
  }
  return out;
}

// A download onto an existing file, answered Y, step by step: `at` is called at the
// prompt, at the question and after the end.
struct SizedRun {
  Term t;
  Drives d{t};
  std::string src = e2e::binary_content(100000);

  SizedRun(int rows, int cols) {
    e2e::place_files(d, {.source = src});
    t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options({.rows = rows, .cols = cols}));
  }
  template <typename At>
  void run(At&& at) {
    // Waiting, not the prompt's text: on a small terminal the text may not show.
    ASSERT_TRUE(e2e::wait_until_waiting(t)) << "no prompt\n" << t.dump();
    at("prompt");
    ASSERT_TRUE(e2e::type_and_wait(t, "C:\\DST.BIN\r")) << "no question\n" << t.dump();
    at("question");
    t.send("y");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
    EXPECT_EQ(e2e::content_problem(d.c / "DST.BIN", src), "");
    at("end");
  }
};

struct Size {
  int rows;
  int cols;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.cols << "x" << s.rows; }

class SmallTerminal : public testing::TestWithParam<Size> {};

// The same run on 80 x 25 and on a smaller terminal: what fits is the same, cell for
// cell, and no cursor move, character or scroll goes past the terminal's edges.
TEST_P(SmallTerminal, DrawsWhatFitsAndFinishes) {
  const Size s = GetParam();
  // The reference first; then the small one, each step compared with the reference's.
  SizedRun full(25, 80);
  std::vector<std::vector<e2e::Cell>> shots;
  full.run([&](const char*) { shots.push_back(screen_shot(full.t)); });
  SizedRun small(s.rows, s.cols);
  size_t step = 0;
  small.run([&](const char* where) {
    SCOPED_TRACE(where);
    ASSERT_LT(step, shots.size());
    EXPECT_EQ(differences(small.t, shots[step], s.rows, s.cols), "") << small.t.dump() << full.t.dump();
    ++step;
  });
  e2e::OutputScan scan = e2e::scan_output(small.t.raw());
  EXPECT_EQ(e2e::positions_outside(scan, s.rows, s.cols), "");
  EXPECT_EQ(e2e::stray_report(scan), "");
  EXPECT_EQ(small.t.scrolled_rows(), 0) << "the terminal scrolled";
  EXPECT_TRUE(small.t.mode_restored()) << small.t.mode_report();
}

INSTANTIATE_TEST_SUITE_P(Streams, SmallTerminal,
                         testing::Values(Size{20, 60}, Size{24, 80}, Size{25, 79}, Size{12, 40}, Size{1, 1}),
                         [](const testing::TestParamInfo<Size>& i) {
                           return std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
                         });

// Resized at the prompt (smaller, then back) and at the question (larger): after each
// change the screen is drawn again whole, clipped to the new size, and the run goes on.
TEST(Resize, RedrawnAfterEachChangeAndTheRunGoesOn) {
  SizedRun r(25, 80);
  std::vector<e2e::Cell> before;
  auto redrawn = [&] {
    // A repaint starts by clearing the terminal; the program is waiting again after it.
    size_t from = r.t.bytes_sent();
    bool ok = !!r.t.wait_for([&] { return r.t.raw().find("\x1b[2J", from) != std::string::npos; });
    e2e::wait_until_waiting(r.t);
    return ok;
  };
  r.run([&](const char* where) {
    std::string w = where;
    if (w == "prompt") {
      before = screen_shot(r.t);
      size_t from = r.t.bytes_sent();
      r.t.resize(20, 60);
      ASSERT_TRUE(redrawn()) << "no repaint after the terminal shrank";
      EXPECT_EQ(differences(r.t, before, 20, 60), "") << r.t.dump();
      EXPECT_EQ(e2e::positions_outside(e2e::scan_output(r.t.raw().substr(from)), 20, 60), "");
      r.t.resize(25, 80);
      ASSERT_TRUE(redrawn()) << "no repaint after the terminal grew";
      EXPECT_EQ(differences(r.t, before, 25, 80), "") << r.t.dump();
      EXPECT_EQ(r.t.cursor(), (e2e::Pos{46, 13})) << "the cursor back after the prompt";
    } else if (w == "question") {
      before = screen_shot(r.t);
      r.t.resize(30, 100);
      ASSERT_TRUE(redrawn()) << "no repaint after the terminal grew past 80 x 25";
      EXPECT_EQ(differences(r.t, before, 25, 80), "") << r.t.dump();
      EXPECT_EQ(written_outside_screen(r.t), "") << r.t.dump();
    }
  });
  EXPECT_TRUE(r.t.mode_restored()) << r.t.mode_report();
}

}  // namespace

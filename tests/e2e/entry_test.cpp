// The command line as a person meets it: the wrong number of arguments and a first
// argument that names no direction, each answered by a message window on the cleared
// screen, and the terminal handed back as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/screen_picture.h"
#include "tests/e2e/term.h"

namespace fs = std::filesystem;
using e2e::Picture;
using e2e::Pos;
using e2e::Term;

namespace {

// The build's program under another file name, so the usage message has to take the
// name from how it was started. A hard copy: nothing of the build's own name is left.
fs::path copy_of_program(const fs::path& folder, const std::string& name) {
  fs::path to = folder / name;
  fs::copy_file(BRAVEL_EXE, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
  return to;
}

struct SyntaxCase {
  const char* label;
  const char* program;  // nullptr: the build's bravel itself; else a copy by this name
  std::vector<std::string> args;
  const char* usage;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.label; }

class SyntaxError : public testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxError, UsageWindowOnTheClearedScreenThenStatus2) {
  const SyntaxCase& c = GetParam();
  Term t;
  std::vector<std::string> argv{BRAVEL_EXE};
  if (c.program != nullptr) {
    argv[0] = copy_of_program(t.dir(), c.program).string();
    // Only the first 80 characters of a path count when it is split.
    ASSERT_LE(argv[0].size(), 80u) << argv[0] << ": set TMPDIR to a shorter folder";
  }
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  t.start(argv);

  // No registered window means no pause: the run ends on its own well within the bound.
  e2e::ExitStatus st = t.wait_exit();
  ASSERT_FALSE(st.timed_out) << t.dump();
  EXPECT_TRUE(st.exited) << st;
  EXPECT_EQ(st.code, 2) << st << t.dump();

  Picture want;
  e2e::paint_message_window(want, " ERROR Syntax ", c.usage);
  EXPECT_EQ(e2e::differences(want, t), "") << t.dump() << t.dump_colours();
  // Where a person reads the title, whatever the length of the usage message.
  EXPECT_EQ(t.find(" ERROR Syntax "), (Pos{33, 9})) << t.dump();
  EXPECT_EQ(t.cursor(), (Pos{1, 23}));
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

const SyntaxCase syntax_cases[] = {
    {"NoArguments", nullptr, {}, " Usage: BRAVEL u/d FILE "},
    {"OneArgument", nullptr, {"d"}, " Usage: BRAVEL u/d FILE "},
    {"ThreeArguments", nullptr, {"d", "F:\\A.TXT", "C:\\A.TXT"}, " Usage: BRAVEL u/d FILE "},
    {"FourArguments", nullptr, {"u", "F:\\A.TXT", "C:\\A.TXT", "x"}, " Usage: BRAVEL u/d FILE "},
    // The name without its folder and extension, in capitals.
    {"CopiedWithExtension", "xfer.bin", {}, " Usage: XFER u/d FILE "},
    {"MixedCaseName", "Mover", {"d"}, " Usage: MOVER u/d FILE "},
    // Eight letters: the widest usage message, 26 characters on columns 26..53.
    {"EightLetterName", "transfer.exe", {"d", "a", "b"}, " Usage: TRANSFER u/d FILE "},
    // A longer name is cut to eight; only the last dot starts the extension.
    {"LongNameCut", "longprogramname", {}, " Usage: LONGPROG u/d FILE "},
    {"DotsInName", "my.prog.x", {}, " Usage: MY.PROG u/d FILE "},
};

INSTANTIATE_TEST_SUITE_P(Entry, SyntaxError, testing::ValuesIn(syntax_cases),
                         [](const testing::TestParamInfo<SyntaxCase>& i) { return std::string(i.param.label); });

struct FirstArgumentCase {
  const char* label;
  const char* direction;
};

void PrintTo(const FirstArgumentCase& c, std::ostream* os) { *os << c.label; }

class BadFirstArgument : public testing::TestWithParam<FirstArgumentCase> {};

TEST_P(BadFirstArgument, MessageWindowWithoutAnyPromptThenStatus2) {
  Term t;
  t.start({BRAVEL_EXE, GetParam().direction, "F:\\A.TXT"});
  e2e::ExitStatus st = t.wait_exit();
  ASSERT_FALSE(st.timed_out) << t.dump();
  EXPECT_TRUE(st.exited) << st;
  EXPECT_EQ(st.code, 2) << st << t.dump();

  Picture want;
  e2e::paint_message_window(want, " ERROR with first argument ", " 1st parameter apparently not \"d\" or \"u\"");
  EXPECT_EQ(e2e::differences(want, t), "") << t.dump() << t.dump_colours();
  EXPECT_EQ(t.find(" ERROR with first argument "), (Pos{26, 9})) << t.dump();
  // Not even for a moment: the direction is checked before the filename window opens.
  EXPECT_EQ(t.raw().find("Enter Filename"), std::string::npos);
  EXPECT_EQ(t.cursor(), (Pos{1, 23}));
  EXPECT_TRUE(t.mode_restored()) << t.mode_report();
}

const FirstArgumentCase first_argument_cases[] = {
    {"OtherLetter", "x"},
    {"Empty", ""},
    // Only the first character counts, and a blank is no direction.
    {"LeadingBlank", " d"},
    {"Digit", "1"},
};

INSTANTIATE_TEST_SUITE_P(Entry, BadFirstArgument, testing::ValuesIn(first_argument_cases),
                         [](const testing::TestParamInfo<FirstArgumentCase>& i) {
                           return std::string(i.param.label);
                         });

}  // namespace

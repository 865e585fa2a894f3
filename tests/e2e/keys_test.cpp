// Keys at the prompt as a slow link delivers them: an escape sequence whose bytes come
// apart is still one key, dropped whole, never letters of the path; an Escape alone is
// still told by its short gap. And a byte that is not UTF-8, typed in a UTF-8 locale,
// goes into the path as it was typed, naming the existing file it names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

using e2e::Drives;
using e2e::Term;

namespace {

// Far longer than the 30 ms that tell an Escape alone, far shorter than the 1 s the rest
// of a sequence is waited for: how a laggy ssh or mosh link splits a key.
constexpr auto kLag = std::chrono::milliseconds(200);

struct SplitCase {
  const char* label;
  std::vector<std::string> pieces;  // sent one by one, each once the program has read the last
  const char* lands;                // the file's name on C:
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class SplitKeys : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitKeys, ASequenceThatComesApartIsOneKey) {
  const SplitCase& c = GetParam();
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(5000);
  ASSERT_TRUE(e2e::start_download(t, d, {.source = src, .old = std::nullopt}));
  for (const std::string& piece : c.pieces) {
    const long before = e2e::bytes_read(t.pid());
    t.send(piece);
    ASSERT_TRUE(t.wait_for([&] { return e2e::bytes_read(t.pid()) >= before + static_cast<long>(piece.size()); }))
        << t.dump();
    std::this_thread::sleep_for(kLag);
  }
  t.send("\r");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::unexpected_entries(d.c, {c.lands}), "");
  EXPECT_EQ(e2e::content_problem(d.c / c.lands, src), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SplitKeys,
    testing::Values(SplitCase{"LeftArrowAfterItsBracket", {"C:\\SP", "\x1b[", "D", "Q.TXT"}, "SPQ.TXT"},
                    SplitCase{"DeleteAfterItsParameter", {"C:\\S", "\x1b[3", "~", "Q.TXT"}, "SQ.TXT"},
                    SplitCase{"F5ByteByByte", {"C:\\F", "\x1b[", "1", "5", "~", "5.TXT"}, "F5.TXT"},
                    SplitCase{"ApplicationArrowAfterItsO", {"C:\\A", "\x1bO", "B", "P.TXT"}, "AP.TXT"},
                    SplitCase{"ShiftF5AfterItsModifier", {"C:\\M", "\x1b[15;2", "~", "K.TXT"}, "MK.TXT"},
                    // An Escape alone: what comes after the gap is typed.
                    SplitCase{"EscapeAloneThenLetters", {"C:\\E", "\x1b", "[D.TXT"}, "E[D.TXT"}),
    [](const testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.label); });

// A Latin-1 e typed in a UTF-8 locale (a terminal set to another codeset) is kept: the
// path names the existing file whose name has that byte, so the question comes and Y
// replaces it, instead of a new file without the letter.
TEST(TypedBytes, AByteThatIsNotUtf8NamesTheFileItNames) {
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(40000, 4);
  ASSERT_TRUE(e2e::start_download(t, d, {.source = src, .name = "caf\xe9.txt"}));
  t.send("c:\\caf\xe9.txt\r");
  // Shown as the byte's own code page 437 glyph, 0xE9.
  ASSERT_TRUE(t.wait_for_text("< C:\\CAFΘ.TXT >?")) << t.dump();
  t.send("y");
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::unexpected_entries(d.c, {"caf\xe9.txt"}), "");
  EXPECT_EQ(e2e::content_problem(d.c / "caf\xe9.txt", src), "");
}

}  // namespace

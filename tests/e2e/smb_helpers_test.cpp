// Large copies to and from an SMB drive go over helper processes, each with a connection
// of its own, so that more than one request is on the wire at once. The bytes arrive
// whole and the count is the program's usual one whether the helpers connect or not (a
// share that takes one connection refuses them). Helpers that go away:
// smb_held_upload_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/file_checks.h"
#include "tests/e2e/smb_drive_fixture.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"

namespace {

using namespace e2e_smb;

// ---- whole copies --------------------------------------------------------------------

TEST_F(SmbDrive, LargeCopiesArriveWholeWithOrWithoutHelpers) {
  struct Case {
    const char* share;
    const char* direction;
    std::size_t size;
  };
  // 2016001: the first block past the helpers' start is a single byte.
  const Case cases[] = {
      {"guest", "d", 9 * 1024000 + 12345}, {"guest", "u", 9 * 1024000 + 12345}, {"guest", "d", 2016001},
      {"guest", "u", 2016001},             {"single", "d", 9 * 1024000 + 77},   {"single", "u", 9 * 1024000 + 77},
  };
  std::uint32_t seed = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.share) + " " + c.direction + " " + std::to_string(c.size));
    const bool download = c.direction[0] == 'd';
    const std::string data = binary_content(c.size, seed++);
    fs::remove(local() / "GOT.BIN");
    fs::remove(share(c.share) / "GOT.BIN");
    write_file(download ? share(c.share) / "Big.Bin" : local() / "BIG.BIN", data);
    e2e::Term t;
    t.start({BRAVEL_EXE, c.direction, download ? "F:\\BIG.BIN" : "F:\\GOT.BIN"}, options(drives(c.share)));
    ASSERT_TRUE(e2e::type_local_path(t, download ? "C:\\GOT.BIN" : "C:\\BIG.BIN", !download)) << t.dump();
    ASSERT_TRUE(e2e::wait_until_idle(t)) << t.dump();
    EXPECT_TRUE(t.contains("Bytes transferred = " + std::to_string(c.size) + " ")) << t.dump();
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump() << said() << server_.logs();
    EXPECT_TRUE(holds(download ? local() / "GOT.BIN" : share(c.share) / "GOT.BIN", data));
    EXPECT_EQ(said(), "");
    EXPECT_EQ(hidden_in(share(c.share)), std::vector<std::string>{});
    EXPECT_EQ(hidden_in(local()), std::vector<std::string>{});
  }
  // The share that takes one connection refused the helpers: the copies above went over
  // the drive's own connection alone.
  EXPECT_NE(server_.logs().find("Max connections (1) exceeded for [single]"), std::string::npos) << server_.logs();
}

}  // namespace

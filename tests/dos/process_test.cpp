#include "platform/dos/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/dos/dos_fixture.h"

namespace {

using dostest::read_file;
using dostest::TempDir;

// Leaves text in a stream's buffer and in an exit handler's way, then ends.
std::string* handler_file = nullptr;
std::FILE* pending = nullptr;

void exit_with_pending_output(const std::string& path, int status) {
  pending = std::fopen(path.c_str(), "w");
  std::setvbuf(pending, nullptr, _IOFBF, 4096);
  std::fputs("pending text", pending);
  // An exit handler that looks at the file sees the text already written.
  handler_file = new std::string(path);
  std::atexit([] {
    std::string seen = read_file(*handler_file);
    std::fprintf(stderr, "handler saw [%s]\n", seen.c_str());
  });
  dos::exit(status);
}

TEST(Process, ExitFlushesStreamsBeforeTheExitHandlersAndEndsWithTheStatus) {
  TempDir dir;
  std::string path = dir / "out.txt";
  for (int status : {0, 1, 2}) {
    SCOPED_TRACE(status);
    EXPECT_EXIT(exit_with_pending_output(path, status), ::testing::ExitedWithCode(status),
                "handler saw \\[pending text\\]");
    EXPECT_EQ(read_file(path), "pending text");
  }
}

}  // namespace

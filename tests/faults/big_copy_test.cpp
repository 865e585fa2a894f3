// Nothing lost on a big file: 5 GiB copied exactly, with the running count shown right
// past 2 GiB and 4 GiB. The source is sparse (it reads fast and takes no room), with
// blocks of data across the 2 GiB and 4 GiB marks and at both ends; the destination is
// 5 GiB written for real, on the disk under TMPDIR, and removed afterwards.
//
// Heavy (labelled so: ctest -LE heavy leaves it out): it writes 5 GiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/term.h"

namespace {

constexpr std::uint64_t kSize = 5ull << 30;  // 5368709120
constexpr std::uint64_t kIsland = 4096;

// Offsets of the data in the sparse source: the start, across 2^31 and 2^32, the end.
const std::vector<std::uint64_t> kIslands = {0, (1ull << 31) - 100, (1ull << 32) - 100, kSize - kIsland};

std::string island_bytes(size_t k) { return e2e::binary_content(kIsland, static_cast<std::uint32_t>(k + 11)); }

// What is wrong with the file: its size, or the first chunks whose bytes are not the
// islands' where they lie and zero elsewhere. Empty when nothing is.
std::string problems_in(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + ": cannot open";
  struct stat st;
  fstat(fd, &st);
  std::string out;
  if (static_cast<std::uint64_t>(st.st_size) != kSize) out += "size " + std::to_string(st.st_size) + "; ";
  constexpr size_t chunk = 1 << 20;
  std::vector<char> got(chunk), want(chunk);
  int wrong = 0;
  for (std::uint64_t at = 0; at < kSize; at += chunk) {
    size_t len = static_cast<size_t>(std::min<std::uint64_t>(chunk, kSize - at));
    size_t done = 0;
    while (done < len) {
      ssize_t n = pread(fd, got.data() + done, len - done, static_cast<off_t>(at + done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < len) {
      out += "short at " + std::to_string(at + done) + "; ";
      break;
    }
    std::fill(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(len), '\0');
    for (size_t k = 0; k < kIslands.size(); ++k) {
      std::string b = island_bytes(k);
      for (std::uint64_t i = 0; i < kIsland; ++i) {
        std::uint64_t off = kIslands[k] + i;
        if (off >= at && off < at + len) want[off - at] = b[i];
      }
    }
    if (std::memcmp(got.data(), want.data(), len) != 0 && wrong++ < 3)
      out += "chunk at " + std::to_string(at) + " wrong; ";
  }
  close(fd);
  return out;
}

TEST(BigFile, FiveGibibytesCopyExactlyWithTheCountShownRight) {
  e2e::Term t;
  e2e::Drives d(t);
  struct statvfs vfs;
  ASSERT_EQ(statvfs(d.c.c_str(), &vfs), 0);
  std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (free_bytes < kSize + (1ull << 30))
    GTEST_SKIP() << "the folder for the copy (" << d.c << ") has " << free_bytes / (1 << 20)
                 << " MiB free, 6 GiB are needed: set TMPDIR to a larger disk";

  const std::string src = (d.f / "BIG.BIN").string();
  {
    int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    for (size_t k = 0; k < kIslands.size(); ++k) {
      std::string b = island_bytes(k);
      ASSERT_EQ(pwrite(fd, b.data(), b.size(), static_cast<off_t>(kIslands[k])), static_cast<ssize_t>(b.size()));
    }
    close(fd);
  }
  struct stat before;
  ASSERT_EQ(stat(src.c_str(), &before), 0);

  t.start({BRAVEL_EXE, "d", "F:\\BIG.BIN"}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, "C:\\BIG.BIN")) << t.dump();
  // The count of the last block stays until the closing sequence takes its window.
  EXPECT_TRUE(t.wait_for_text("Bytes transferred = 5368709120", std::chrono::minutes(8))) << t.dump();
  e2e::ExitStatus st = t.wait_exit(std::chrono::minutes(1));
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();

  EXPECT_EQ(problems_in((d.c / "BIG.BIN").string()), "");
  struct stat after;
  ASSERT_EQ(stat(src.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(problems_in(src), "") << "the source";
  std::error_code ec;
  std::filesystem::remove(d.c / "BIG.BIN", ec);
}

}  // namespace

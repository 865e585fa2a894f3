// A copy on a file system that shares blocks between files (btrfs, XFS): the copy is a
// clone, exact, takes no room of its own, and its count shows the whole length at once.
// Each file system is a loop-mounted image in a private mount namespace.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/drives.h"
#include "tests/e2e/screen_checks.h"

namespace {

namespace fs = std::filesystem;

int shell(const std::string& cmd) {
  int raw = std::system(cmd.c_str());
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class Clone : public testing::TestWithParam<const char*> {};

TEST_P(Clone, TheCopyIsACloneShownWholeAtOnce) {
  const std::string type = GetParam();
  if (shell("command -v mkfs." + type + " >/dev/null") != 0)
    GTEST_SKIP() << "mkfs." << type << " is not installed (Debian package " << (type == "xfs" ? "xfsprogs" : "btrfs-progs")
                 << ")";
  std::string why;
  if (!e2e::SmallDisk::permitted(&why)) GTEST_SKIP() << why;

  e2e::Term t;
  const fs::path image = t.dir() / "fs.img", mount = t.dir() / "mnt", result = t.dir() / "result";
  fs::create_directories(mount);
  // XFS asks for 300 MB at least; the image file itself stays sparse.
  if (shell("truncate -s 320M '" + image.string() + "' && mkfs." + type + " -q '" + image.string() +
            "' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mkfs." << type << " could not make an image";
  if (shell("unshare -m --propagation private sh -c 'mount -o loop \"$0\" \"$1\"' '" + image.string() + "' '" +
            mount.string() + "' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "a " << type << " image cannot be loop-mounted here (no loop devices, or no " << type
                 << " in this kernel)";

  constexpr long long size = 30000001;
  e2e::write_file(t.dir() / "SRC.BIN", e2e::binary_content(size, 5));
  // In the namespace: mount, put the source on F:, note the free bytes, run the program,
  // then note the free bytes again and whether the copy is exact.
  const std::string script =
      "i=$0 m=$1 r=$2; shift 2; mount -o loop \"$i\" \"$m\" || exit 99; "
      "mkdir \"$m/f\" \"$m/c\" && cp \"$r.src\" \"$m/f/SRC.BIN\" && sync || exit 98; "
      "free() { echo $(( $(stat -f -c '%a * %S' \"$m\") )); }; before=$(free); "
      "\"$@\"; st=$?; sync; "
      "echo \"$before $(free) $(cmp -s \"$m/f/SRC.BIN\" \"$m/c/DST.BIN\" && echo same || echo differs)\" > \"$r\"; "
      "exit $st";
  fs::rename(t.dir() / "SRC.BIN", result.string() + ".src");
  e2e::Options opt;
  opt.wrapper = {"unshare", "-m", "--propagation", "private", "sh", "-c", script,
                 image.string(), mount.string(), result.string()};
  opt.env["BRAVEL_DRIVE_F"] = (mount / "f").string();
  opt.env["BRAVEL_DRIVE_C"] = (mount / "c").string();
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, opt);
  ASSERT_TRUE(t.wait_for([&] { return t.contains("filename.ext: "); })) << t.dump();
  t.send("C:\\DST.BIN\r");
  std::vector<long long> counts;
  ASSERT_TRUE(t.wait_for([&] {
    if (t.contains("Bytes transferred = ")) {
      long long n = e2e::count_at(t, 45, 18);
      if (counts.empty() || counts.back() != n) counts.push_back(n);
    }
    return t.contains(" Program Information ");
  })) << t.dump();
  EXPECT_EQ(counts, std::vector<long long>{size}) << "a clone shows the whole length as its first count";
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.code, 0) << st << t.dump();

  long long before = -1, after = -1;
  std::string verdict;
  std::istringstream(e2e::read_file(result).value_or("")) >> before >> after >> verdict;
  EXPECT_EQ(verdict, "same") << "the copy differs from the source";
  ASSERT_GT(before, 0);
  EXPECT_LT(before - after, size / 10) << "the copy took room of its own: " << before - after << " bytes";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Clone, testing::Values("btrfs", "xfs"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace

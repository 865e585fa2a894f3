// End to end: sources and destinations that are not files. A FIFO, a socket or a folder
// is refused at once by the step that meets it, with that step's window and status 2,
// and the program never waits on it; a device as the source has no length and is
// refused the same way. As a destination a character device is written (its length
// taken as 0) and a block device, a disk, never.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/e2e/drives.h"
#include "tests/e2e/kept_files.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/steps.h"

namespace {

namespace fs = std::filesystem;
using e2e::Drives;
using e2e::Term;

enum class Kind { fifo, socket, folder };

// Makes an entry of that kind at path; a socket stays bound while its descriptor is open.
struct Entry {
  int fd = -1;
  Entry(Kind kind, const fs::path& path) {
    switch (kind) {
      case Kind::fifo:
        EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
        break;
      case Kind::folder:
        fs::create_directories(path);
        break;
      case Kind::socket: {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        EXPECT_LT(path.string().size(), sizeof addr.sun_path) << path;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        EXPECT_EQ(::listen(fd, 1), 0);
        break;
      }
    }
  }
  ~Entry() {
    if (fd >= 0) ::close(fd);
  }
};

struct Case {
  const char* label;
  Kind kind;
  bool upload;
  bool on_remote;      // the entry is F:\ENTRY, else C:\ENTRY
  bool asks;           // the overwrite question comes first (answered Y)
  const char* window;  // the window that refuses it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class NotAFile : public testing::TestWithParam<Case> {};

TEST_P(NotAFile, IsRefusedAtOnceWithTheWindowOfItsStep) {
  const Case& c = GetParam();
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(40000, 9);
  e2e::write_file((c.upload ? d.c : d.f) / "SRC.BIN", src);
  const fs::path entry = (c.on_remote ? d.f : d.c) / "ENTRY";
  Entry made(c.kind, entry);
  const std::string remote = c.on_remote ? "F:\\ENTRY" : "F:\\SRC.BIN";
  const std::string local = c.on_remote ? "C:\\SRC.BIN" : "C:\\ENTRY";
  const std::string dest = c.upload ? (c.on_remote ? "F:\\ENTRY" : "F:\\DST.BIN") : local;

  t.start({BRAVEL_EXE, c.upload ? "u" : "d", c.upload ? dest : remote}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, c.upload ? local : (c.on_remote ? "C:\\DST.BIN" : local), c.upload))
      << t.dump();
  if (c.asks) {
    ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  }
  // Waiting on a FIFO would hang here until the harness gives up.
  e2e::ExitStatus st = t.wait_exit(std::chrono::seconds(10));
  EXPECT_FALSE(st.timed_out) << "the program waited on the " << c.label << t.dump();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_TRUE(t.contains(c.window)) << t.dump();
  // The entry is what it was, and nothing was made beside it.
  struct stat after;
  ASSERT_EQ(::lstat(entry.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT,
            c.kind == Kind::fifo ? S_IFIFO : c.kind == Kind::socket ? S_IFSOCK : S_IFDIR);
  EXPECT_EQ(e2e::unexpected_entries(d.c, {"SRC.BIN", "ENTRY"}), "");
  EXPECT_EQ(e2e::unexpected_entries(d.f, {"SRC.BIN", "ENTRY"}), "");
}

const char kSource[] = " ERROR Opening File ";
const char kQuestionOpen[] = " ERROR Opening * File ";
const char kCreate[] = " ERROR File Opening ";

INSTANTIATE_TEST_SUITE_P(
    Entries, NotAFile,
    testing::Values(
        // Sources: refused when their length is taken, before anything is made.
        Case{"DownloadFromAFifo", Kind::fifo, false, true, false, kSource},
        Case{"DownloadFromASocket", Kind::socket, false, true, false, kSource},
        Case{"UploadFromAFifo", Kind::fifo, true, false, false, kSource},
        Case{"UploadFromASocket", Kind::socket, true, false, false, kSource},
        Case{"UploadFromAFolder", Kind::folder, true, false, false, kSource},
        // A download's destination exists, so the question comes; its length cannot be taken.
        Case{"DownloadOntoAFifo", Kind::fifo, false, false, true, kQuestionOpen},
        Case{"DownloadOntoASocket", Kind::socket, false, false, true, kQuestionOpen},
        Case{"DownloadOntoAFolder", Kind::folder, false, false, true, kQuestionOpen},
        // An upload's destination is refused where it is made.
        Case{"UploadOntoAFifo", Kind::fifo, true, true, false, kCreate},
        Case{"UploadOntoASocket", Kind::socket, true, true, false, kCreate},
        Case{"UploadOntoAFolder", Kind::folder, true, true, false, kCreate}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.label); });

// /dev/null typed as the local path: it exists, so the question comes; answered Y, its
// length is taken as 0 and the whole source is written into it. It stays /dev/null.
TEST(Devices, DownloadToDevNullIsWritten) {
  Term t;
  Drives d(t);
  ASSERT_TRUE(e2e::start_download(t, d, {.source = e2e::binary_content(100000, 5), .old = std::nullopt}));
  t.send("/dev/null\r");
  ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  EXPECT_TRUE(t.wait_for_text("Bytes transferred = 100000")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  struct stat after;
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode)) << "/dev/null was replaced";
  EXPECT_EQ(e2e::unexpected_entries(d.c, {}), "");
}

// A loop device over an image of the test's own, for a disk that may be named.
class LoopDevice {
 public:
  LoopDevice(const fs::path& image, const std::string& content) {
    e2e::write_file(image, content);
    std::string cmd = "losetup -f --show '" + image.string() + "' 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, p) != nullptr) path_ = std::string(line, std::strcspn(line, "\n"));
      if (::pclose(p) != 0) path_.clear();
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) [[maybe_unused]] int r = std::system(("losetup -d '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A block device typed as the local path (as /dev/sdb would be) is never written over:
// the question comes, Y is pressed, and the create refuses it with its window. The
// disk's bytes are what they were.
TEST(Devices, BlockDeviceIsRefusedAsTheDestination) {
  Term t;
  Drives d(t);
  const std::string disk = e2e::binary_content(1 << 20, 11);
  LoopDevice loop(t.dir() / "disk.img", disk);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device can be set up here (losetup -f failed)";
  ASSERT_LT(loop.path().size(), 79u);
  ASSERT_TRUE(e2e::start_download(t, d, {.old = std::nullopt}));
  t.send(loop.path() + "\r");
  ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 2) << st << t.dump();
  EXPECT_TRUE(e2e::ended_with_message(t, kCreate, " Destination file not successfully opened.")) << t.dump();
  struct stat after;
  ASSERT_EQ(::stat(loop.path().c_str(), &after), 0);
  EXPECT_TRUE(S_ISBLK(after.st_mode));
  EXPECT_EQ(e2e::content_problem(loop.path(), disk), "");
}

// A name typed with blanks after it, on a drive, is the existing file without them: the
// question is asked about it, and the copy replaces it instead of making a second file
// whose name ends in blanks.
TEST(TrailingBlanks, NameTheExistingFileOnADrive) {
  Term t;
  Drives d(t);
  const std::string src = e2e::binary_content(30000, 4);
  e2e::write_file(d.f / "SRC.BIN", src);
  e2e::write_file(d.c / "OUT.TXT", "old");
  t.start({BRAVEL_EXE, "d", "F:\\SRC.BIN"}, d.options());
  ASSERT_TRUE(e2e::type_local_path(t, "c:\\out.txt ")) << t.dump();
  ASSERT_TRUE(e2e::answer_question(t, "y")) << t.dump();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), 0) << st << t.dump();
  EXPECT_EQ(e2e::content_problem(d.c / "OUT.TXT", src), "");
  EXPECT_EQ(e2e::unexpected_entries(d.c, {"OUT.TXT"}), "");
}

}  // namespace

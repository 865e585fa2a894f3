// Drive F: on a real network share: an SFTP server of the test's own (sshd on a loopback
// port, its own host key, config and authorised key) mounted with sshfs (FUSE). The program
// downloads from it and uploads to it with names in any letter case, sizes an upload by the
// share's free space, and ends with its error window when the server goes away mid-copy.
//
// Every test skips, saying why, where FUSE, sshd or sshfs are missing or mounting is not
// permitted. Whatever happens, the fixture's teardown unmounts the share and stops sshfs,
// sshd and every session process it forked.
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/replace_setups.h"
#include "tests/e2e/file_checks.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/ssh_server.h"
#include "tests/e2e/term.h"

namespace {

namespace fs = std::filesystem;
using e2e::Clock;
using std::chrono::milliseconds;

// Why the share cannot be brought up here; empty when everything it needs is present.
std::string missing_tools() {
  int fd = open("/dev/fuse", O_RDWR);
  if (fd < 0) return std::string("FUSE is not available: /dev/fuse cannot be opened (") + std::strerror(errno) + ")";
  close(fd);
  if (std::string missing = e2e::SshServer::missing_tools(); !missing.empty()) return missing;
  if (e2e::find_program("sshfs").empty()) return "sshfs is not installed (Debian package sshfs)";
  if (e2e::find_program("fusermount3").empty() && e2e::find_program("fusermount").empty()) {
    return "fusermount3 is not installed (Debian package fuse3)";
  }
  return {};
}

bool is_mounted(const fs::path& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, dev, root, point;
    f >> id >> parent >> dev >> root >> point;
    if (point == dir.string()) return true;
  }
  return false;
}

// ---- the share ------------------------------------------------------------------------

// An SFTP server on 127.0.0.1 exporting one folder (ssh_server.h), and that folder
// mounted with sshfs.
class SftpShare {
 public:
  // More sshfs options ("no_contain_symlinks"), given before start().
  void add_options(const std::string& options) { extra_options_ += "," + options; }

  // tmpfs_size: when not empty, the exported folder is a RAM disk of that size inside the
  // server's own mount namespace, so the share has a small, known amount of free space.
  // On failure: *skip says why the machine cannot do it, or *failure what went wrong.
  bool start(const std::string& tmpfs_size, std::string* skip, std::string* failure) {
    fs::create_directories(mount_);
    if (!server_.start({.tmpfs_size = tmpfs_size}, failure)) return false;
    return mount(skip, failure);
  }

  // Kills the server: the listener and every session it forked.
  void stop_server() { server_.stop(); }

  // Unmounts, stops sshfs, stops the server. Safe to call more than once.
  void teardown() {
    if (is_mounted(mount_)) {
      std::string fusermount = e2e::find_program("fusermount3");
      if (fusermount.empty()) fusermount = e2e::find_program("fusermount");
      if (e2e::run({fusermount, "-u", mount_.string()}, dir_ / "umount.log") != 0) {
        e2e::run({fusermount, "-u", "-z", mount_.string()}, dir_ / "umount.log");
        if (is_mounted(mount_)) e2e::run({"umount", "-l", mount_.string()}, dir_ / "umount.log");
      }
    }
    if (sshfs_ > 0) {
      kill(sshfs_, SIGTERM);
      auto deadline = Clock::now() + std::chrono::seconds(5);
      while (e2e::child_running(sshfs_) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
      e2e::kill_tree(sshfs_);
      sshfs_ = -1;
    }
    stop_server();
  }

  ~SftpShare() { teardown(); }

  // The exported folder as the server sees it on the host (empty behind a RAM disk).
  const fs::path& exported() const { return server_.exported(); }
  // The share as the program sees it: the root of drive F:.
  const fs::path& mount_point() const { return mount_; }
  bool mounted() const { return is_mounted(mount_); }

  std::string logs() const { return server_.logs() + "--- sshfs:\n" + e2e::read_text(dir_ / "sshfs.log"); }

 private:
  bool mount(std::string* skip, std::string* failure) {
    // No reconnecting and a short keep-alive: when the server goes, I/O on the share must
    // fail at once rather than wait for it to come back.
    const fs::path known = server_.dir() / "sshfs.known_hosts";
    e2e::write_file(known, server_.known_hosts_line());
    std::string opts = "port=" + std::to_string(server_.port()) + ",IdentityFile=" + server_.user_key().string() +
                       ",IdentitiesOnly=yes,UserKnownHostsFile=" + known.string() +
                       ",GlobalKnownHostsFile=/dev/null,StrictHostKeyChecking=yes,BatchMode=yes"
                       ",ConnectTimeout=5,ServerAliveInterval=1,ServerAliveCountMax=2,dir_cache=no" +
                       extra_options_;
    sshfs_ = e2e::spawn({"sshfs", "-f", "-F", "/dev/null", "-o", opts,
                         server_.user() + "@127.0.0.1:" + exported().string(), mount_.string()},
                        dir_ / "sshfs.log");
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      if (is_mounted(mount_)) return true;
      if (!e2e::child_running(sshfs_)) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    std::string said = e2e::read_text(dir_ / "sshfs.log");
    if (said.find("fuse") != std::string::npos || said.find("fusermount") != std::string::npos) {
      *skip = "mounting with FUSE is not permitted here: " + said;
    } else {
      *failure = "sshfs did not mount the share:\n" + logs();
    }
    return false;
  }

  e2e::SshServer server_;
  fs::path dir_ = server_.dir();
  fs::path mount_ = dir_ / "mnt";
  std::string extra_options_;
  pid_t sshfs_ = -1;
};

// ---- the fixture ----------------------------------------------------------------------

class NetworkDrive : public ::testing::Test {
 protected:
  // Empty: the share exports a plain folder on the host's disk.
  virtual std::string share_size() const { return {}; }

  void SetUp() override {
    std::string missing = missing_tools();
    if (!missing.empty()) GTEST_SKIP() << "no network drive test: " << missing;
    if (!share_size().empty() && !e2e::small_disk_permitted()) {
      GTEST_SKIP() << "no small network drive: a tmpfs cannot be mounted in a private mount namespace "
                      "(unshare -m and mount need privileges this machine does not give)";
    }
    std::string skip, failure;
    if (!share_.start(share_size(), &skip, &failure)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      FAIL() << failure;
    }
  }

  void TearDown() override {
    share_.teardown();
    EXPECT_FALSE(share_.mounted()) << "the share is still mounted on " << share_.mount_point();
  }

  // One run of the program with C: in the Term's scratch folder and F: on the share.
  e2e::Options drives(const e2e::Term& t) const {
    fs::create_directories(local(t));
    return {.env = {{"BRAVEL_DRIVE_C", local(t).string()}, {"BRAVEL_DRIVE_F", share_.mount_point().string()}}};
  }
  static fs::path local(const e2e::Term& t) { return t.dir() / "drive_c"; }

  // Answers the prompt with `typed` (empty: the default path).
  static void answer_prompt(e2e::Term& t, const std::string& typed) {
    ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send(typed + "\r");
  }

  static std::vector<std::string> names_in(const fs::path& dir) { return e2e::names_in(dir); }

  SftpShare share_;
};

// The share mounted so that the server's symlinks reach the program as they are, absolute
// and ".." targets included (sshfs refuses those by default).
class NetworkDriveWithServerLinks : public NetworkDrive {
 protected:
  void SetUp() override {
    share_.add_options("no_contain_symlinks");
    NetworkDrive::SetUp();
  }
};

class SmallNetworkDrive : public NetworkDrive {
 protected:
  std::string share_size() const override { return "256k"; }
};

// n bytes in which every byte value occurs, CR, LF and Ctrl-Z among them.
std::string content(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
    if (i % 1000 == 10) s[i] = '\r';
    if (i % 1000 == 11) s[i] = '\n';
    if (i % 1000 == 500) s[i] = '\x1a';
  }
  return s;
}

using e2e::holds;

long long free_bytes(const fs::path& dir) {
  struct statvfs v;
  if (statvfs(dir.c_str(), &v) != 0) return -1;
  return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize ? v.f_frsize : v.f_bsize);
}

// ---- the tests ------------------------------------------------------------------------

TEST_F(NetworkDrive, DownloadFetchesTheShareFileWhateverTheLetterCase) {
  struct Case {
    const char* on_share;  // the file as the server has it
    const char* remote;    // the command line's remote path
    const char* typed;     // the answer to the prompt ("" for the default)
    const char* landed;    // where the copy lands under C:'s folder
  };
  const Case cases[] = {
      {"Report.Txt", "F:\\REPORT.TXT", "", "TEMP/REPORT.TXT"},
      {"Reports/Q3/Sales.Dat", "f:\\reports\\q3\\sales.dat", "c:\\in\\q3.dat", "In/Q3.DAT"},
      {"Mixed/lower.bin", "F:/MIXED/Lower.BIN", "C:\\In\\Lower.Bin", "In/LOWER.BIN"},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    // Three blocks and a part: the copy loops over the share.
    const std::string data = content(3 * 32000 + 777, seed++);
    e2e::write_file(share_.exported() / c.on_share, data);
    std::vector<std::string> before = names_in((share_.exported() / c.on_share).parent_path());

    e2e::Term t;
    e2e::Options opt = drives(t);
    fs::create_directories(local(t) / "In");
    t.start({BRAVEL_EXE, "d", c.remote}, opt);
    answer_prompt(t, c.typed);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump() << share_.logs();
    EXPECT_TRUE(holds(local(t) / c.landed, data)) << "the download is not the share's file";
    EXPECT_TRUE(holds(share_.exported() / c.on_share, data)) << "the source on the share changed";
    EXPECT_EQ(names_in((share_.exported() / c.on_share).parent_path()), before) << "the share's folder changed";
  }
}

TEST_F(NetworkDrive, UploadWritesTheShareFileWhateverTheLetterCase) {
  struct Case {
    const char* remote;    // the command line's remote path
    const char* landed;    // where the copy must land on the share
    const char* source;    // the local file under C:'s folder
    const char* typed;     // the answer to the prompt
    std::size_t size;      // of the upload
  };
  const Case cases[] = {
      // An existing file in another case is replaced, not joined by a second one.
      {"F:\\INBOX\\OLD.TXT", "InBox/Old.Txt", "Data/Notes.Txt", "c:\\data\\notes.txt", 2 * 32000 + 5},
      // A new name keeps the case it was given, in the folder found in any case. Its
      // blocks grow to the largest, and the writes to the share are cut at every 128 KiB.
      {"f:\\inbox\\New.Bin", "InBox/New.Bin", "Data/Notes.Txt", "C:\\DATA\\NOTES.TXT", 3 * 1024000 + 131072 + 7},
  };
  e2e::write_file(share_.exported() / "InBox/Old.Txt", "the old file on the share\r\n");
  std::uint32_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const std::string data = content(c.size, seed++);
    e2e::Term t;
    e2e::Options opt = drives(t);
    e2e::write_file(local(t) / c.source, data);
    std::vector<std::string> expected = names_in(share_.exported() / "InBox");
    fs::path landed = share_.exported() / c.landed;
    if (!fs::exists(landed)) {
      expected.push_back(landed.filename().string());
      std::sort(expected.begin(), expected.end());
    }

    t.start({BRAVEL_EXE, "u", c.remote}, opt);
    answer_prompt(t, c.typed);
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump() << share_.logs();
    EXPECT_TRUE(holds(landed, data)) << "the share does not hold the upload";
    EXPECT_EQ(names_in(share_.exported() / "InBox"), expected);
    EXPECT_TRUE(holds(local(t) / c.source, data)) << "the local source changed";
  }
}

// The share is a 256 KiB RAM disk on the server: the local drive's free space (the host's
// disk) is far larger, so a check that looked at the wrong drive would let both pass.
TEST_F(SmallNetworkDrive, UploadIsCheckedAgainstTheSharesFreeSpace) {
  const long long share_free = free_bytes(share_.mount_point());
  ASSERT_GT(share_free, 0);
  ASSERT_LE(share_free, 256 * 1024) << "the share should report its RAM disk's figure";
  ASSERT_GT(free_bytes(fs::temp_directory_path()), share_free * 4) << "the local disk must be larger than the share for this test";

  struct Case {
    const char* remote;
    long long size;  // of the upload, in bytes
    bool fits;
  };
  const Case cases[] = {
      {"F:\\FITS.BIN", share_free / 2, true},
      {"F:\\TOOBIG.BIN", share_free + 4096, false},
  };
  std::uint32_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const long long available = free_bytes(share_.mount_point());  // what the program will see
    const std::string data = content(static_cast<std::size_t>(c.size), seed++);
    const fs::path landed = share_.mount_point() / (c.remote + 3);
    e2e::Term t;
    e2e::Options opt = drives(t);
    e2e::write_file(local(t) / "UP.BIN", data);
    t.start({BRAVEL_EXE, "u", c.remote}, opt);
    answer_prompt(t, "C:\\UP.BIN");
    e2e::ExitStatus st = t.wait_exit();
    if (c.fits) {
      EXPECT_EQ(st.code, 0) << st << t.dump() << share_.logs();
      EXPECT_TRUE(holds(landed, data));
    } else {
      EXPECT_EQ(st.code, 1) << st << t.dump();
      EXPECT_TRUE(e2e::space_refused(t, static_cast<long long>(c.size), available));
      EXPECT_FALSE(fs::exists(landed)) << "a refused upload must not touch the share";
    }
  }
}

// The server goes away while the copy runs. The program is held (SIGSTOP) from the moment
// its transfer window shows until the server and its sessions are dead, so the copy is
// always caught in the middle, however fast the machine.
struct StopCase {
  const char* direction;
  const char* title;
  const char* message;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.direction << " /" << c.title << "/"; }

class ServerStopped : public NetworkDrive, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ServerStopped, MidCopyEndsWithTheErrorWindow) {
  const StopCase& c = GetParam();
  const bool download = c.direction[0] == 'd';
  const std::string data = content(std::size_t{64} << 20, 30);

  e2e::Term t;
  e2e::Options opt = drives(t);
  const fs::path source = download ? share_.exported() / "Big.Bin" : local(t) / "BIG.BIN";
  const fs::path dest = download ? local(t) / "BIG.BIN" : share_.exported() / "BIG.BIN";
  e2e::write_file(source, data);

  t.start({BRAVEL_EXE, c.direction, "F:\\BIG.BIN"}, opt);
  answer_prompt(t, "C:\\BIG.BIN");
  ASSERT_TRUE(t.wait_for_text(" Transferring file ")) << t.dump() << share_.logs();
  t.send_signal(SIGSTOP);
  share_.stop_server();
  t.send_signal(SIGCONT);

  // Bounded: a share that hung instead of failing fails the test here.
  e2e::ExitStatus st = t.wait_exit(milliseconds(60000));
  EXPECT_FALSE(st.timed_out) << "the program hung on the dead share\n" << t.dump();
  EXPECT_EQ(st.code, 2) << st << t.dump() << share_.logs();
  EXPECT_TRUE(t.contains(c.title)) << t.dump();
  EXPECT_TRUE(t.contains(c.message)) << t.dump();
  EXPECT_TRUE(holds(source, data)) << "the source changed";
  // A new file that was cut short is not there under its name. (On the share, with the
  // server gone, its temporary file cannot be removed: the server's folder may keep it.)
  EXPECT_FALSE(fs::exists(dest)) << "a copy cut short took the destination's name";
  if (download) {
    EXPECT_EQ(names_in(local(t)), std::vector<std::string>{}) << "a temporary file stayed in the local folder";
  }
}

INSTANTIATE_TEST_SUITE_P(Share, ServerStopped,
                         ::testing::Values(StopCase{"d", " ERROR Reading File ", " Error trying to read from source file."},
                                           StopCase{"u", " ERROR Writing File ",
                                                    " Error trying to write to destination file."}),
                         [](const auto& test) { return test.param.direction[0] == 'd' ? "Download" : "Upload"; });

// Links the server plants in the share: one to a file of the client's user outside
// every drive, one through ".." and one to another file of the share. Whether sshfs
// refuses to read the first two (its default) or hands them over as they are, the
// program never follows them out of the drive; the one inside is followed.
void planted_links_stay_inside(const fs::path& exported, const e2e::Options& base, const fs::path& outside) {
  e2e::write_file(outside / "bashrc", "the user's own settings");
  e2e::write_file(exported / "Real.Txt", "the share's own file");
  ASSERT_EQ(::symlink((outside / "bashrc").c_str(), (exported / "WEEKLY.TXT").c_str()), 0);
  ASSERT_EQ(::symlink(("../" + outside.filename().string() + "/bashrc").c_str(), (exported / "UP.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("Real.Txt", (exported / "LINK.TXT").c_str()), 0);
  struct Case {
    const char* direction;
    const char* remote;
    int status;
    const char* window;
  };
  const Case cases[] = {
      {"u", "F:\\WEEKLY.TXT", 2, " ERROR File Opening "},
      {"u", "F:\\UP.TXT", 2, " ERROR File Opening "},
      {"d", "F:\\WEEKLY.TXT", 2, " ERROR Opening File "},
      {"d", "F:\\LINK.TXT", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.remote);
    e2e::Term t;
    e2e::Options opt = base;
    const fs::path local = fs::path(opt.env["BRAVEL_DRIVE_C"]);
    e2e::write_file(local / "NUMBERS.TXT", "this week's numbers");
    t.start({BRAVEL_EXE, c.direction, c.remote}, opt);
    ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send(std::string(c.direction[0] == 'u' ? "C:\\NUMBERS.TXT" : "C:\\GOT.TXT") + "\r");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, c.status) << st << t.dump();
    if (c.window != nullptr) {
      EXPECT_TRUE(t.contains(c.window)) << t.dump();
    } else {
      EXPECT_TRUE(holds(local / "GOT.TXT", "the share's own file"));
    }
    EXPECT_TRUE(holds(outside / "bashrc", "the user's own settings")) << "a file outside the drive changed";
    EXPECT_TRUE(fs::is_symlink(exported / "WEEKLY.TXT"));
    EXPECT_TRUE(holds(exported / "Real.Txt", "the share's own file"));
  }
}

TEST_F(NetworkDrive, ServerLinksOutOfTheShareAreRefusedAsSshfsRefusesThem) {
  e2e::TempDir outside;
  e2e::Term probe;  // its folder holds C:
  planted_links_stay_inside(share_.exported(), drives(probe), outside.path());
}

TEST_F(NetworkDriveWithServerLinks, ServerLinksOutOfTheShareAreRefusedWhenSshfsPassesThemOn) {
  e2e::TempDir outside;
  e2e::Term probe;  // its folder holds C:
  planted_links_stay_inside(share_.exported(), drives(probe), outside.path());
}

// ---- replacing files on the share ------------------------------------------------------

// The share open to other local users (allow_other), for the program run as nobody.
class NetworkDriveForAll : public NetworkDrive {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
    share_.add_options("allow_other");
    NetworkDrive::SetUp();
    chmod(share_.mount_point().parent_path().c_str(), 0755);  // the way to the mount point
  }
};

// The share shows the server's owner numbers, which are not the local user's: a file on
// it made by the upload shows the owner the old file shows (the server's account), so
// the upload replaces the old file by a rename, owner kept, where a file of another
// account on the server is given its owner (the server's account is root here). The
// program runs as nobody; the server writes as root.
TEST_F(NetworkDriveForAll, AnUploadOntoAFileKeepsItsOwnerAndIsARename) {
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
  };
  const Case cases[] = {{"the server account's own file", 0, 0}, {"another account's file", 1234, 2345}};
  std::uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path old = share_.exported() / "Owned.Bin";
    e2e::write_file(old, "the old file on the share");
    ASSERT_EQ(chown(old.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(old.c_str(), &before), 0);
    e2e::Term t;
    const std::string data = content(2 * 32000 + 9, seed++);
    e2e::write_file(local(t) / "UP.BIN", data);
    e2e::Options opt = e2e::as_nobody(t, drives(t));
    chmod(local(t).c_str(), 0755);
    chmod((local(t) / "UP.BIN").c_str(), 0644);
    t.start({BRAVEL_EXE, "u", "F:\\OWNED.BIN"}, opt);
    answer_prompt(t, "C:\\UP.BIN");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 0) << st << t.dump() << share_.logs();
    EXPECT_TRUE(holds(old, data));
    struct stat now {};
    ASSERT_EQ(stat(old.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, before.st_ino) << "written in place instead of replaced";
    EXPECT_EQ(now.st_uid, c.uid);
    EXPECT_EQ(now.st_gid, c.gid);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(share_.exported()), std::vector<std::string>{"Owned.Bin"});
  }
}

// The share cannot make unnamed files: the upload is written under a hidden name that
// the server keeps at mode 0600 (readable by no other account there) until the end, and
// a leftover of a run killed more than a day ago goes at the next upload into the folder.
TEST_F(NetworkDrive, HiddenFilesArePrivateAndOldLeftoversGo) {
  const fs::path stale = share_.exported() / ".bravel-0123456789abcdef";
  e2e::write_file(stale, "a part of a copy whose run was killed");
  const timespec two_days_ago[2] = {{time(nullptr) - 48 * 3600, 0}, {time(nullptr) - 48 * 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), two_days_ago, 0), 0);
  e2e::Term t;
  const std::string data = content(12 * 32000, 51);
  e2e::write_file(local(t) / "UP.BIN", data);
  chmod((local(t) / "UP.BIN").c_str(), 0644);
  e2e::Options opt = drives(t);
  opt.stderr_file = t.dir() / "stderr";
  opt.env["LD_PRELOAD"] = e2e::fault_library();
  opt.env[faults::kReadDelay] = "60";
  t.start({BRAVEL_EXE, "u", "F:\\NEW.BIN"}, opt);
  answer_prompt(t, "C:\\UP.BIN");
  ASSERT_TRUE(t.wait_for_text("Bytes transferred = ")) << t.dump();
  fs::path hidden;
  for (const auto& e : fs::directory_iterator(share_.exported())) {
    if (e.path() != stale && e.path().filename().string().starts_with(".bravel-")) hidden = e.path();
  }
  ASSERT_FALSE(hidden.empty()) << "no hidden file on the server while the upload runs";
  struct stat st {};
  ASSERT_EQ(stat(hidden.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  e2e::ExitStatus status = t.wait_exit();
  EXPECT_EQ(status.code, 0) << status << t.dump() << share_.logs();
  EXPECT_TRUE(holds(share_.exported() / "NEW.BIN", data));
  ASSERT_EQ(stat((share_.exported() / "NEW.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(names_in(share_.exported()), std::vector<std::string>{"NEW.BIN"});
  const std::string err = e2e::read_file(t.dir() / "stderr").value_or("");
  EXPECT_NE(err.find("removed .bravel-0123456789abcdef"), std::string::npos) << err;
}

}  // namespace

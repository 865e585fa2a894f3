// Large copies to and from an SMB drive go over helper processes, each with a connection
// of its own, so that more than one request is on the wire at once. The bytes arrive
// whole and the count is the program's usual one whether the helpers connect or not (a
// share that takes one connection refuses them), and an upload whose helpers go away,
// or that is interrupted or loses its server while they write, loses nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/file_checks.h"
#include "tests/e2e/smb_drive_fixture.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

namespace {

namespace fs = std::filesystem;
using e2e::binary_content;
using e2e::holds;
using e2e::names_in;
using e2e::read_file;
using e2e::write_file;
using e2e_smb::hidden_in;
using e2e_smb::SmbDrive;

std::string exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The program's helpers under root: processes running the program's own image (forked,
// never exec'd) whose parent runs it too.
std::vector<pid_t> helpers_under(pid_t root, int depth = 0) {
  std::vector<pid_t> found;
  std::istringstream children(
      read_file("/proc/" + std::to_string(root) + "/task/" + std::to_string(root) + "/children").value_or(""));
  for (pid_t child; children >> child;) {
    const std::string exe = exe_of(child);
    if (!exe.empty() && exe == exe_of(root)) found.push_back(child);
    if (depth < 4) {
      for (pid_t p : helpers_under(child, depth + 1)) found.push_back(p);
    }
  }
  return found;
}

char state_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

bool in_call(pid_t pid, long call) {
  auto text = e2e::current_syscall(pid);
  return text && e2e::call_is(*text, {call});
}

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

// ---- helpers gone, interruptions -----------------------------------------------------

struct HelperEvent {
  const char* label;
  // "idle": the helpers are killed between their writes; "busy": killed in the middle
  // of one (the server stopped meanwhile); "int": Ctrl-C; "kill": the server dies.
  const char* event;
  int status;
  const char* title;  // the window the run ends with, or nullptr
};
void PrintTo(const HelperEvent& c, std::ostream* os) { *os << c.label; }

class HelperUpload : public SmbDrive, public ::testing::WithParamInterface<HelperEvent> {};

// The upload is held at a read of the local file well past the helpers' start, with
// blocks handed to them.
TEST_P(HelperUpload, LosesNothingOnTheShare) {
  ASSERT_FAULT_LIBRARY();
  const HelperEvent& c = GetParam();
  const std::string data = binary_content(std::size_t{48} << 20, 80);
  const std::string old = "the version on the share before the run";
  write_file(local() / "UP.BIN", data);
  write_file(share() / "OUT.BIN", old);
  e2e::Term t;
  ASSERT_TRUE(start_held_upload(t, 40)) << t.dump();
  std::vector<pid_t> helpers = helpers_under(t.pid());
  ASSERT_EQ(helpers.size(), 2u) << "the upload runs without its helpers";
  const std::string event = c.event;
  auto kill_helpers = [&] {
    for (pid_t h : helpers) ::kill(h, SIGKILL);
    // Zombies until the program takes their status, or gone once it has.
    auto dead = [](pid_t h) { return state_of(h) == 'Z' || state_of(h) == '?'; };
    return t.wait_for([&] { return dead(helpers[0]) && dead(helpers[1]); });
  };
  if (event == "idle") {
    // Both have answered every block and wait for the next request.
    ASSERT_TRUE(t.wait_for([&] { return in_call(helpers[0], SYS_recvfrom) && in_call(helpers[1], SYS_recvfrom); }));
    ASSERT_TRUE(kill_helpers());
    let_go();
  } else if (event == "busy") {
    server_.pause();
    let_go();
    // The program waits for a helper's answer that cannot come while the server stands.
    ASSERT_TRUE(t.wait_for([&] {
      return e2e::any_in_tree(t.pid(), [](const std::string& s) { return e2e::call_is(s, {SYS_recvfrom}); }) &&
             !in_call(helpers[0], SYS_recvfrom) && !in_call(helpers[1], SYS_recvfrom);
    })) << t.dump();
    ASSERT_TRUE(kill_helpers());
    server_.resume();
  } else if (event == "int") {
    t.send_signal(SIGINT);
    let_go();
  } else if (event == "kill") {
    server_.kill_now();
    let_go();
  }
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), c.status) << st << t.dump() << said();
  if (c.title != nullptr) {
    EXPECT_TRUE(t.contains(c.title)) << t.dump();
  }
  if (c.status == 0) {
    EXPECT_TRUE(holds(share() / "OUT.BIN", data));
  } else {
    EXPECT_EQ(read_file(share() / "OUT.BIN"), old);
  }
  // Only a server that has gone can keep the temporary file.
  if (event != "kill") {
    EXPECT_EQ(hidden_in(share()), std::vector<std::string>{});
  }
  for (pid_t h : helpers) EXPECT_NE(state_of(h), 'R') << "a helper outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Share, HelperUpload,
                         ::testing::Values(HelperEvent{"HelpersGoneBetweenWrites", "idle", 0, nullptr},
                                           HelperEvent{"HelpersGoneMidWrite", "busy", 2, " ERROR Writing File "},
                                           HelperEvent{"CtrlCWhileHelpersWrite", "int", 130, nullptr},
                                           HelperEvent{"ServerKilledWhileHelpersWrite", "kill", 2,
                                                       " ERROR Writing File "}),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace

// Nothing lost on an SMB share when an upload, held at a read of the local file while its
// temporary file is on the share, meets the server dying, Ctrl-C, its name taken
// meanwhile, or (held past the start of its helpers, which then have blocks in hand)
// its helper processes going away between their writes or in the middle of one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/file_checks.h"
#include "tests/e2e/smb_drive_fixture.h"
#include "tests/e2e/term.h"
#include "tests/e2e/waits.h"

namespace {

using namespace e2e_smb;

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

// The process's state letter (R, S, Z, ...), or '?' once it is gone.
char state_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

bool in_call(pid_t pid, long call) {
  auto text = e2e::current_syscall(pid);
  return text && e2e::call_is(*text, {call});
}

struct HeldUpload {
  const char* label;
  bool replaces;  // F:\OUT.BIN exists before the run
  bool helpers;   // held past the helpers' start (else at the first read)
  // "kill": the server dies; "int": Ctrl-C; "fill": the name appears; "idle": the
  // helpers are killed between their writes; "busy": in the middle of one (the server
  // stopped meanwhile)
  const char* event;
  int status;
  const char* title;  // the window the run ends with, or nullptr
};
void PrintTo(const HeldUpload& c, std::ostream* os) { *os << c.label; }

class HeldSmbUpload : public SmbDrive, public ::testing::WithParamInterface<HeldUpload> {};

TEST_P(HeldSmbUpload, LeavesTheSharesFileWhole) {
  ASSERT_FAULT_LIBRARY();
  const HeldUpload& c = GetParam();
  // Held at read 40: past the helpers' start however small the blocks stay.
  const std::string data = binary_content(c.helpers ? std::size_t{48} << 20 : 5 * 1024000 + 3, 40);
  const std::string old = "the version on the share before the run";
  write_file(local() / "UP.BIN", data);
  if (c.replaces) write_file(share() / "OUT.BIN", old);
  e2e::Term t;
  ASSERT_TRUE(start_held_upload(t, c.helpers ? 40 : 1)) << t.dump();
  ASSERT_EQ(hidden_in(share()).size(), 1u) << "no temporary file on the share while the copy runs";
  const std::vector<pid_t> helpers = helpers_under(t.pid());
  ASSERT_EQ(helpers.size(), c.helpers ? 2u : 0u);
  auto kill_helpers = [&] {
    for (pid_t h : helpers) ::kill(h, SIGKILL);
    // Zombies until the program takes their status, or gone once it has.
    auto dead = [](pid_t h) { return state_of(h) == 'Z' || state_of(h) == '?'; };
    return t.wait_for([&] { return dead(helpers[0]) && dead(helpers[1]); });
  };
  const std::string event = c.event;
  if (event == "kill") server_.kill_now();
  if (event == "int") t.send_signal(SIGINT);
  if (event == "fill") write_file(share() / "OUT.BIN", "made by someone else meanwhile");
  if (event == "idle") {
    // Both have answered every block handed to them and wait for the next.
    ASSERT_TRUE(t.wait_for([&] { return in_call(helpers[0], SYS_recvfrom) && in_call(helpers[1], SYS_recvfrom); }));
    ASSERT_TRUE(kill_helpers());
  }
  if (event == "busy") {
    server_.pause();
    let_go();
    // The program waits for an answer that cannot come while the server stands.
    ASSERT_TRUE(t.wait_for([&] {
      return e2e::any_in_tree(t.pid(), [](const std::string& s) { return e2e::call_is(s, {SYS_recvfrom}); }) &&
             !in_call(helpers[0], SYS_recvfrom) && !in_call(helpers[1], SYS_recvfrom);
    })) << t.dump();
    ASSERT_TRUE(kill_helpers());
    server_.resume();
  }
  if (event != "busy") let_go();
  e2e::ExitStatus st = t.wait_exit();
  EXPECT_EQ(st.shell_status(), c.status) << st << t.dump() << said();
  if (c.title != nullptr) {
    EXPECT_TRUE(t.contains(c.title)) << t.dump();
  }
  if (c.status == 0) {
    EXPECT_TRUE(holds(share() / "OUT.BIN", data));
  } else if (event == "fill") {
    EXPECT_EQ(read_file(share() / "OUT.BIN"), "made by someone else meanwhile");
  } else if (c.replaces) {
    EXPECT_EQ(read_file(share() / "OUT.BIN"), old);
  } else {
    EXPECT_FALSE(fs::exists(share() / "OUT.BIN"));
  }
  // Only a server that has gone can keep the temporary file.
  if (event != "kill") {
    EXPECT_EQ(hidden_in(share()), std::vector<std::string>{});
  }
  EXPECT_TRUE(holds(local() / "UP.BIN", data));
  for (pid_t h : helpers) EXPECT_TRUE(state_of(h) == '?' || state_of(h) == 'Z') << "a helper outlived the program";
}

constexpr const char* kWriting = " ERROR Writing File ";

INSTANTIATE_TEST_SUITE_P(
    Share, HeldSmbUpload,
    ::testing::Values(HeldUpload{"ServerKilledOverAnOldFile", true, false, "kill", 2, kWriting},
                      HeldUpload{"ServerKilledOnANewFile", false, false, "kill", 2, kWriting},
                      HeldUpload{"CtrlCOverAnOldFile", true, false, "int", 130, nullptr},
                      HeldUpload{"CtrlCOnANewFile", false, false, "int", 130, nullptr},
                      HeldUpload{"NameFilledMeanwhile", false, false, "fill", 2, kWriting},
                      HeldUpload{"HelpersGoneBetweenWrites", true, true, "idle", 0, nullptr},
                      HeldUpload{"HelpersGoneMidWrite", true, true, "busy", 2, kWriting},
                      HeldUpload{"CtrlCWhileHelpersWrite", true, true, "int", 130, nullptr},
                      HeldUpload{"ServerKilledWhileHelpersWrite", true, true, "kill", 2, kWriting}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace

// The fixture of the tests of SMB drives: a Samba server of the test's own
// (tests/e2e/smb_server.h), C: a folder of the test's, F: a share of the server.
//
// Every test skips, saying why, where smbd cannot run (it must be root to serve a user).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/file_checks.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/smb_server.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"

// The names the tests use, for a test file to take with `using namespace e2e_smb`.
namespace e2e_smb {

namespace fs = std::filesystem;
using e2e::binary_content;
using e2e::holds;
using e2e::names_in;
using e2e::read_file;
using e2e::write_file;

// The hidden names the program gives its temporary files on a share.
std::vector<std::string> hidden_in(const fs::path& dir) {
  std::vector<std::string> hidden;
  for (const std::string& n : names_in(dir)) {
    if (n.starts_with(".bravel-")) hidden.push_back(n);
  }
  return hidden;
}

class SmbDrive : public ::testing::Test {
 protected:
  virtual std::string small_share() const { return {}; }

  void SetUp() override {
    std::string skip, failure;
    if (!server_.start(small_share(), &skip, &failure)) {
      if (!skip.empty()) GTEST_SKIP() << "no SMB drive test: " << skip;
      FAIL() << failure;
    }
    // No ticket of the machine's user may change how the drives log in.
    env_["KRB5CCNAME"] = "FILE:" + (scratch_ / "no-ticket").string();
  }

  void TearDown() override { server_.stop(); }

  // C: a folder of the test's own, F: the share (or a folder of it) as a guest.
  std::map<std::string, std::string> drives(const std::string& share = "guest", const std::string& folder = "") {
    fs::create_directories(local());
    std::map<std::string, std::string> env = env_;
    env["BRAVEL_DRIVE_C"] = local().string();
    env["BRAVEL_DRIVE_F"] = server_.url(share, folder);
    return env;
  }
  e2e::Options options(const std::map<std::string, std::string>& env) {
    e2e::Options o;
    o.env = env;
    o.stderr_file = scratch_ / "stderr";
    return o;
  }
  // The user's share through an authentication file with the password given.
  std::map<std::string, std::string> as_user(const std::string& password, unsigned mode = 0600) {
    std::map<std::string, std::string> env = drives("user");
    env["BRAVEL_SMB_AUTH"] =
        server_.write_auth_file("auth", "username = " + server_.user() + "\npassword = " + password + "\n", mode)
            .string();
    return env;
  }

  // Starts the upload of C:\\UP.BIN to F:\\OUT.BIN on the guest share, held by the fault
  // library at its first read of the local file, when its temporary file is already on
  // the share, and waits until it is held there. Making scratch_/go lets it go on.
  // gate_at: the read of the local file the upload is held at.
  ::testing::AssertionResult start_held_upload(e2e::Term& t, long gate_at = 1) {
    auto env = drives();
    env["LD_PRELOAD"] = e2e::fault_library();
    env[faults::kReadGate] = (scratch_ / "go").string();
    env[faults::kReadGateAt] = std::to_string(gate_at);
    env[faults::kLog] = (scratch_ / "calls").string();
    t.start({BRAVEL_EXE, "u", "F:\\OUT.BIN"}, options(env));
    if (!e2e::type_local_path(t, "C:\\UP.BIN", true)) return ::testing::AssertionFailure() << "no prompt";
    const auto deadline = e2e::Clock::now() + e2e::kTimeout;
    while (read_file(scratch_ / "calls").value_or("").find("gate 1") == std::string::npos) {
      if (e2e::Clock::now() > deadline) return ::testing::AssertionFailure() << "the copy never reached its first read";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ::testing::AssertionSuccess();
  }
  void let_go() { write_file(scratch_ / "go", ""); }

  fs::path local() const { return scratch_ / "c"; }
  fs::path share(const std::string& name = "guest") const { return server_.share_dir(name); }
  std::string said() const { return read_file(scratch_ / "stderr").value_or(""); }

  e2e::SmbServer server_;
  e2e::TempDir scratch_;
  std::map<std::string, std::string> env_;
};

class SmallSmbDrive : public SmbDrive {
 protected:
  std::string small_share() const override { return "1m"; }
};

}  // namespace e2e_smb

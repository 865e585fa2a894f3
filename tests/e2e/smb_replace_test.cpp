// An upload over a file on an SMB share whose server will not let the old version go:
// the old file steps aside under a hidden name, and then either the new one cannot take
// the name and the old one cannot be moved back (a server that went away between the
// two renames does the same), or the old one cannot be removed. Nothing is lost, and the
// line on standard error says where the old version is, as the SSH drives say it.
//
// The server's refusals are made by the fault library loaded into smbd.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/file_checks.h"
#include "tests/e2e/smb_server.h"
#include "tests/e2e/term.h"
#include "tests/faults/fault_env.h"

namespace {

namespace fs = std::filesystem;
using e2e::names_in;
using e2e::read_file;
using e2e::write_file;

TEST(SmbReplace, AnOldVersionLeftUnderItsHiddenNameIsNamedOnStandardError) {
  struct Case {
    std::vector<std::string> faults;  // in smbd's environment
    int status;
    const char* now_named;  // what the user's name holds at the end; null: nothing
    const char* said;
  };
  const Case cases[] = {
      // Every rename after the first (the old file's step aside) fails.
      {{std::string(faults::kRename) + "=13", std::string(faults::kRenameFrom) + "=2"}, 2, nullptr,
       "the old file could not be put back: it is on the share as "},
      // The removal of a hidden file fails.
      {{std::string(faults::kUnlink) + "=*.bravel-*:13"}, 0, "the new version",
       "the old file could not be removed: it is on the share as "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    e2e::Term t;
    e2e::SmbServer server;
    std::vector<std::string> env = c.faults;
    env.push_back(std::string("LD_PRELOAD=") + BRAVEL_FAULTS_LIB);
    server.set_smbd_environment(env);
    std::string skip, failure;
    if (!server.start({}, &skip, &failure)) {
      if (!skip.empty()) GTEST_SKIP() << "no SMB drive test: " << skip;
      FAIL() << failure;
    }
    const fs::path share = server.share_dir("guest");
    write_file(share / "Report.Txt", "the old version");
    const fs::path local = t.dir() / "c";
    fs::create_directories(local);
    write_file(local / "NEW.TXT", "the new version");
    e2e::Options opt;
    opt.env["BRAVEL_DRIVE_C"] = local.string();
    opt.env["BRAVEL_DRIVE_F"] = server.url("guest");
    opt.env["KRB5CCNAME"] = "FILE:" + (t.dir() / "no-ticket").string();
    opt.stderr_file = t.dir() / "stderr";
    t.start({BRAVEL_EXE, "u", "F:\\REPORT.TXT"}, opt);
    ASSERT_TRUE(t.wait_for_text(" Your ")) << t.dump();
    t.send("C:\\NEW.TXT\r");
    e2e::ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, c.status) << st << t.dump() << server.logs();
    if (c.status != 0) {
      EXPECT_TRUE(t.contains(" ERROR Writing File ")) << t.dump();
    }
    if (c.now_named != nullptr) {
      EXPECT_EQ(read_file(share / "Report.Txt"), c.now_named);
    } else {
      EXPECT_FALSE(fs::exists(share / "Report.Txt"));
    }
    std::vector<std::string> hidden;
    for (const std::string& n : names_in(share)) {
      if (n.starts_with(".bravel-")) hidden.push_back(n);
    }
    ASSERT_EQ(hidden.size(), 1u) << "the old version, and no more";
    EXPECT_EQ(read_file(share / hidden[0]), "the old version");
    const std::string said = read_file(t.dir() / "stderr").value_or("");
    EXPECT_NE(said.find(c.said + server.url("guest") + "/" + hidden[0]), std::string::npos) << said;
  }
}

}  // namespace

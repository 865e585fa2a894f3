// Setups in which a replacement must still keep the user's data, for the end-to-end tests
// of replacing files: the program run as another user, in a private mount namespace (a
// bind-mounted file, a small RAM disk, a loop-mounted image), with the fault library put
// in front of the program alone; and what a file is besides its bytes (its extended
// attributes) read back for comparison.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/fault_run.h"
#include "tests/e2e/term.h"

namespace e2e {

namespace fs = std::filesystem;

// Every extended attribute of the file (not following a link) with its value.
inline std::map<std::string, std::string> attributes_of(const fs::path& path) {
  std::map<std::string, std::string> out;
  std::string names(65536, '\0');
  ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < n;) {
    std::string name(names.c_str() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    std::string value(65536, '\0');
    ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    out[name] = v >= 0 ? value.substr(0, static_cast<std::size_t>(v)) : "(unreadable)";
  }
  return out;
}

inline std::string describe(const std::map<std::string, std::string>& attributes) {
  std::string out;
  for (const auto& [k, v] : attributes) out += k + " (" + std::to_string(v.size()) + " bytes)\n";
  return out.empty() ? "none" : out;
}

// A shell command run by the test, its output thrown away; true when it succeeded.
inline bool shell(const std::string& command) {
  return std::system(("{ " + command + "\n} >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The program run as nobody (uid and gid 65534, no other groups). The scratch folder and
// the drives become reachable for it; TMPDIR writable.
inline Options as_nobody(const Term& t, Options opt) {
  ::chmod(t.dir().c_str(), 0755);
  ::chmod((t.dir() / "f").c_str(), 0755);
  fs::create_directories(t.dir() / "tmp");
  ::chmod((t.dir() / "tmp").c_str(), 01777);
  opt.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  return opt;
}

// A wrapper that runs `before` in a private mount namespace (mounts nobody else sees),
// then the program, then `after` (both shell snippets); the run's status is the
// program's, 99 when `before` failed.
inline std::vector<std::string> in_private_mounts(const std::string& before, const std::string& after = "") {
  const std::string script = "{ " + before + "; } || exit 99; \"$@\"; st=$?; " +
                             (after.empty() ? std::string() : "{ " + after + "; }; ") + "exit $st";
  return {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
}

// The faults of with_faults() for the program alone, not for the wrapper's own tools
// (mount, cp), whose reads and writes would count and fail too. The library is preloaded
// from a copy in `scratch` (the run's folder, which as_nobody opens to others), so that
// a program run as another user can load it from a build folder others cannot enter.
// setpriv (as_nobody) reads no files and must start the program itself: only its own
// exec, after the change of user, may still pass such a folder.
inline Options faults_for_program(Options opt, const std::map<std::string, std::string>& faults,
                                  const fs::path& scratch) {
  const fs::path library = scratch / fs::path(fault_library()).filename();
  fs::copy_file(fault_library(), library, fs::copy_options::overwrite_existing);
  opt = with_faults(opt, faults);
  opt.env["LD_PRELOAD"] = library.string();
  if (opt.wrapper.empty() || opt.wrapper[0] == "setpriv") return opt;
  opt.wrapper.push_back("env");
  opt.wrapper.push_back("LD_PRELOAD=" + opt.env["LD_PRELOAD"]);
  opt.env.erase("LD_PRELOAD");
  // What the harness gives a sanitized program under LD_PRELOAD, which it no longer sees.
  opt.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return opt;
}

inline ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace e2e

// The drives of one end-to-end run of the program: C: (the local drive) and F: (the
// remote one), and any other letter a test asks for, as host folders named by the
// letter in small ("c", "f") in a scratch folder, usually the Term's own; the files on
// them; and a small RAM disk standing in for a drive that is nearly full.
//
//   e2e::Term t;
//   e2e::Drives d(t);
//   e2e::write_file(d.f / "X.TXT", "data");
//   t.start({BRAVEL_EXE, "d", "F:\\X.TXT"}, d.options());
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/term.h"

namespace e2e {

namespace fs = std::filesystem;

struct Drives {
  fs::path c;  // C:, the local drive
  fs::path f;  // F:, the remote drive

  explicit Drives(const fs::path& under) : c(under / "c"), f(under / "f"), under_(under) {
    fs::create_directories(c);
    fs::create_directories(f);
  }
  explicit Drives(const Term& t) : Drives(t.dir()) {}

  // Maps one more drive letter (A to Z) to a folder of its own, made; returns the folder.
  fs::path add(char letter) {
    fs::path p = under_ / std::string(1, static_cast<char>(letter | 0x20));
    fs::create_directories(p);
    more_[static_cast<char>(letter & ~0x20)] = p;
    return p;
  }

  // BRAVEL_DRIVE_C, BRAVEL_DRIVE_F and those of add(). C: must always be given, or it
  // would default to a folder under HOME that every run of the same Term shares.
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> e{{"BRAVEL_DRIVE_C", c.string()}, {"BRAVEL_DRIVE_F", f.string()}};
    for (const auto& [letter, p] : more_) e[std::string("BRAVEL_DRIVE_") + letter] = p.string();
    return e;
  }
  // opt with the drives mapped.
  Options options(Options opt = {}) const {
    for (const auto& [k, v] : env()) opt.env[k] = v;
    return opt;
  }

 private:
  fs::path under_;
  std::map<char, fs::path> more_;
};

// The name the fault and robustness tests knew the fixture by.
using TwoDrives = Drives;

// n bytes in which every byte value occurs, with CR, LF, Ctrl-Z and NUL runs among them,
// and no block of 32000 repeating another: a copy that translates or stops at anything,
// or writes a block twice, skips one or writes it at the wrong place, shows. Another
// seed gives other bytes.
inline std::string binary_content(std::size_t n, std::uint32_t seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    switch (i % 97) {
      case 10: s[i] = '\r'; break;
      case 11: s[i] = '\n'; break;
      case 40: s[i] = '\x1a'; break;
      case 60: case 61: case 62: s[i] = '\0'; break;
      default: s[i] = static_cast<char>(x >> 24);
    }
  }
  return s;
}

// The fault and robustness tests' name for the same content.
inline std::string source_bytes(std::size_t n, std::uint32_t seed = 7) { return binary_content(n, seed); }

// A file of `size` bytes that takes (almost) no room on the disk.
inline void write_sparse_file(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  write_file(path, "");
  fs::resize_file(path, size);
}

inline bool is_read_only(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// A RAM disk (tmpfs) mounted over a folder for the duration of one program run only, in
// a private mount namespace that nobody else sees. The wrapper fills it from a shell
// snippet before the program starts and copies what the program left there into `after`
// when it has ended, since the disk is gone once the run is over.
class SmallDisk {
 public:
  // mount: the folder the disk covers (made); after: where its content lands (made).
  SmallDisk(fs::path mount, fs::path after, std::string size = "64k")
      : mount_(std::move(mount)), after_(std::move(after)), size_(std::move(size)) {
    fs::create_directories(mount_);
    fs::create_directories(after_);
  }

  // Whether this machine lets the tests mount one (unshare -m and mount need privileges
  // that a container or an ordinary user may not have); why not, when it does not.
  static bool permitted(std::string* why) {
    static const int status = [] {
      TempDir probe;
      std::string cmd = "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k tmpfs \"$0\"' '" +
                        probe.path().string() + "' >/dev/null 2>&1";
      int raw = std::system(cmd.c_str());
      return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }();
    if (status != 0 && why != nullptr) {
      *why = "a tmpfs cannot be mounted here (unshare -m ... mount -t tmpfs failed with status " +
             std::to_string(status) + "): the tests of a full disk need that privilege";
    }
    return status == 0;
  }

  // Options::wrapper for the run. `setup` runs in sh with the disk's root in "$m" before
  // the program starts; `free` gets the disk's free bytes as the program will see them.
  std::vector<std::string> wrapper(const std::string& setup = "") const {
    const std::string script =
        "m=$0 a=$1; shift; "
        "mount -t tmpfs -o size=" + size_ + " tmpfs \"$m\" || exit 99; " +
        (setup.empty() ? std::string() : "{ " + setup + "; } || exit 98; ") +
        "echo $(( $(stat -f -c '%a * %S' \"$m\") )) > \"$a.free\"; "
        "\"$@\"; st=$?; cp -a \"$m/.\" \"$a/\"; exit $st";
    return {"unshare", "-m", "--propagation", "private", "sh", "-c", script, mount_.string(), after_.string()};
  }

  // Free bytes on the disk just before the program started; -1 when unknown.
  long long free_before_run() const {
    auto text = read_file(after_.string() + ".free");
    return text && !text->empty() ? std::atoll(text->c_str()) : -1;
  }

  const fs::path& after() const { return after_; }

 private:
  fs::path mount_;
  fs::path after_;
  std::string size_;
};

}  // namespace e2e

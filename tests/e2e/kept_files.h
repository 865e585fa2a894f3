// "Nothing lost": files recorded before a run of the program (their bytes, or that they
// did not exist, and their permission bits) and compared with what is there after it.
//
//   e2e::KeptFiles kept;
//   kept.keep(source);
//   kept.keep(existing_destination);
//   ... run ...
//   EXPECT_EQ(kept.changes(), "");
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/scratch.h"

namespace e2e {

class KeptFiles {
 public:
  void keep(const std::filesystem::path& path) {
    Entry e{path, read_file(path), 0};
    struct stat st;
    if (e.bytes && ::stat(path.c_str(), &st) == 0) e.mode = st.st_mode & 07777;
    entries_.push_back(std::move(e));
  }

  // One line per file that is not as it was; empty when all are.
  std::string changes() const {
    std::string out;
    for (const Entry& e : entries_) {
      std::optional<std::string> now = read_file(e.path);
      if (!e.bytes && now) {
        out += e.path.string() + ": did not exist, now " + std::to_string(now->size()) + " bytes\n";
      } else if (e.bytes && !now) {
        out += e.path.string() + ": gone (was " + std::to_string(e.bytes->size()) + " bytes)\n";
      } else if (e.bytes && *e.bytes != *now) {
        out += e.path.string() + ": changed, " + std::to_string(e.bytes->size()) + " -> " +
               std::to_string(now->size()) + " bytes, first difference at byte " +
               std::to_string(first_difference(*e.bytes, *now)) + "\n";
      } else if (e.bytes) {
        struct stat st;
        if (::stat(e.path.c_str(), &st) == 0 && (st.st_mode & 07777) != e.mode)
          out += e.path.string() + ": permissions changed\n";
      }
    }
    return out;
  }

 private:
  struct Entry {
    std::filesystem::path path;
    std::optional<std::string> bytes;
    mode_t mode;
  };

  static size_t first_difference(std::string_view a, std::string_view b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
  }

  std::vector<Entry> entries_;
};

// Why the file at path does not hold exactly `want` (short words, never the bytes
// themselves); empty when it does.
inline std::string content_problem(const std::filesystem::path& path, std::string_view want) {
  std::optional<std::string> got = read_file(path);
  if (!got) return path.string() + ": missing";
  if (*got == want) return "";
  size_t i = 0;
  while (i < got->size() && i < want.size() && (*got)[i] == want[i]) ++i;
  return path.string() + ": " + std::to_string(got->size()) + " bytes instead of " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(i);
}

// The entries of folder that are not named in `expected` (a temporary file left behind),
// one per line; empty when there are none.
inline std::string unexpected_entries(const std::filesystem::path& folder, const std::vector<std::string>& expected) {
  std::string out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    bool known = false;
    for (const std::string& x : expected) known = known || x == name;
    if (!known) out += folder.string() + ": " + name + "\n";
  }
  if (ec) out += folder.string() + ": cannot be listed\n";
  return out;
}

// Whether `part` is the beginning of `whole` (what a copy that stopped early leaves).
inline bool is_prefix(std::string_view part, std::string_view whole) {
  return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

}  // namespace e2e

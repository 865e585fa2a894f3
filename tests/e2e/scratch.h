// Temporary folders and whole-file reads and writes for the end-to-end tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace e2e {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the
// object goes, read-only files and folders included. Each test makes its own, so
// tests share nothing and can run in parallel.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to path (created or truncated), making the missing parent folders.
// Fails the current test when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Removes a tree even where the tests took the write permission away.
void remove_tree(const std::filesystem::path& path);

}  // namespace e2e

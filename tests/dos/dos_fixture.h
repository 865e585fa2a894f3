// Helpers of the DOS layer's tests: temporary directories, environment variables
// and files that put themselves back, and a drive X: mapped onto a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace dostest {

// A fresh directory under parent (TMPDIR or /tmp by default), removed with its
// contents at the end of the test.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (value non-null) or unsets an environment variable; puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

// Works in dir for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
void make_dir(const std::string& path);

// Drive X: is a fresh directory; drive Q: has nothing behind it.
class DriveTest : public ::testing::Test {
 protected:
  TempDir root_;
  ScopedEnv drive_x_{"BRAVEL_DRIVE_X", root_.path().c_str()};
  ScopedEnv drive_q_{"BRAVEL_DRIVE_Q", nullptr};

  std::string host(const std::string& relative) const { return root_ / relative; }
};

}  // namespace dostest

/*
 * Gives a test its own directory, environment values and working directory, and puts the old state
 * back when the helper object dies. Constructors save or create, destructors undo, so helpers that
 * overlap on the same variable or directory must end in reverse order, as C++ scopes do. Linking
 * this code in also registers a listener that makes the DOS layer forget its run before each test.
 */
#include "tests/dos/dos_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/dos/resolved.h"

namespace dostest {

namespace {

// Every test is a run of its own: what one test walked or listed is unknown to the next.
class RunPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { dos::forget_run(); }
};

// The initialiser runs during static initialisation, before the tests start; the listener list
// then owns the new object and deletes it.
[[maybe_unused]] const bool run_per_test = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunPerTest);
  return true;
}();

}  // namespace

TempDir::TempDir(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/bravel-dos-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and directories left by a test must not stop the clean-up.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Kept apart from old_, because a variable set to an empty string must come back empty, not
  // unset.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  // The error_code overload keeps a failed return from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::current_path(old_, ignored);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) throw std::runtime_error("cannot make " + path);
}

}  // namespace dostest

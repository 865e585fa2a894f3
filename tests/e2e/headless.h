// Running the program with no terminal at all: a new session (setsid), so there is no
// /dev/tty to open, and standard input, output and error from and to files. What a cron
// job or a CI script does. Several runs can go at once: start them all, then wait.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_env.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"

namespace e2e {

struct HeadlessOptions {
  // Set over the environment and removed from it, as Options::env and Options::unset_env.
  std::map<std::string, std::string> env{};
  std::vector<std::string> unset_env{};
  std::filesystem::path stdin_file = "/dev/null";
  std::filesystem::path stdout_file = "/dev/null";
  std::filesystem::path stderr_file = "/dev/null";
  // Where the sanitizers write their reports (made); empty: the run's own scratch folder.
  std::filesystem::path sanitizer_dir{};
};

class Headless {
 public:
  Headless() = default;
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  Headless(Headless&& o) noexcept
      : pid_(o.pid_), status_(o.status_), opt_(std::move(o.opt_)), scratch_(std::move(o.scratch_)),
        reports_(std::move(o.reports_)) {
    o.pid_ = -1;
    o.reports_.clear();
  }
  // Kills a run still going, then fails the test with what the sanitizers reported, as
  // Term's destructor does.
  ~Headless() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    std::string report = sanitizer_reports();
    if (!report.empty()) ADD_FAILURE() << "sanitizer report from the program:\n" << report;
  }

  // A scratch folder of this run's own, made by start() and removed in the destructor;
  // the child's HOME is dir()/"home" unless HeadlessOptions::env sets one.
  const std::filesystem::path& dir() const { return scratch_->path(); }

  // Starts argv[0] (a path) with the environment Term gives (child_env.h) but no TERM.
  void start(const std::vector<std::string>& argv, HeadlessOptions opt) {
    opt_ = std::move(opt);
    scratch_ = std::make_unique<TempDir>();
    ChildEnvironment child{.scratch = dir(), .sanitizer_dir = opt_.sanitizer_dir, .set = opt_.env,
                           .unset = opt_.unset_env};
    reports_ = sanitizer_folder(child);
    std::vector<std::string> env_list = child_environment(child);
    std::vector<char*> cargv, cenv;
    std::vector<std::string> args = argv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env_list) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, opt_.stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, opt_.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, opt_.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A session of its own: no controlling terminal, so /dev/tty cannot be opened.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int err = posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
      pid_ = -1;
      ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(err);
    }
  }

  // The child's process id while it runs (to send it a signal), -1 before start().
  pid_t pid() const { return pid_; }

  // Waits for the end; past the deadline the program is killed and timed_out is set.
  ExitStatus wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
    if (pid_ <= 0) return status_;
    auto deadline = Clock::now() + timeout;
    int st = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) break;
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        status_.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    status_.exited = WIFEXITED(st);
    status_.code = status_.exited ? WEXITSTATUS(st) : -1;
    status_.signalled = WIFSIGNALED(st);
    status_.signal = status_.signalled ? WTERMSIG(st) : 0;
    return status_;
  }

  // What the sanitizers reported (empty if nothing).
  std::string sanitizer_reports() const {
    return reports_.empty() ? "" : sanitizer_reports_in(reports_);
  }

 private:
  pid_t pid_ = -1;
  ExitStatus status_;
  HeadlessOptions opt_;
  std::unique_ptr<TempDir> scratch_;
  std::filesystem::path reports_;
};

}  // namespace e2e

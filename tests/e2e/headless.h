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
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/scratch.h"
#include "tests/e2e/term.h"

extern char** environ;

namespace e2e {

struct HeadlessOptions {
  std::map<std::string, std::string> env{};
  std::filesystem::path stdin_file = "/dev/null";
  std::filesystem::path stdout_file = "/dev/null";
  std::filesystem::path stderr_file = "/dev/null";
  // Where the sanitizers write their reports (made); see sanitizer_reports().
  std::filesystem::path sanitizer_dir{};
};

class Headless {
 public:
  Headless() = default;
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  Headless(Headless&& o) noexcept : pid_(o.pid_), status_(o.status_), opt_(std::move(o.opt_)) { o.pid_ = -1; }
  ~Headless() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
  }

  // Starts argv[0] (a path) with the test's environment made safe as Term does (no
  // BRAVEL_DRIVE_*, XDG_DATA_HOME, COLUMNS, LINES; no TERM) and then opt.env.
  void start(const std::vector<std::string>& argv, HeadlessOptions opt) {
    opt_ = std::move(opt);
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      std::string k = kv.substr(0, eq);
      if (k.starts_with("BRAVEL_DRIVE_") || k == "XDG_DATA_HOME" || k == "COLUMNS" || k == "LINES" || k == "TERM")
        continue;
      env[k] = kv.substr(eq + 1);
    }
    if (!opt_.sanitizer_dir.empty()) {
      std::filesystem::create_directories(opt_.sanitizer_dir);
      std::string log = "log_path=" + (opt_.sanitizer_dir / "sanitizer").string();
      env["ASAN_OPTIONS"] = log;
      env["UBSAN_OPTIONS"] = log;
    }
    for (const auto& [k, v] : opt_.env) {
      if ((k == "ASAN_OPTIONS" || k == "UBSAN_OPTIONS") && env.count(k)) env[k] += ":" + v;
      else env[k] = v;
    }
    if (env.count("LD_PRELOAD")) env["ASAN_OPTIONS"] += ":verify_asan_link_order=0";
    std::vector<std::string> env_list;
    for (const auto& [k, v] : env) env_list.push_back(k + "=" + v);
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
    std::string all;
    if (opt_.sanitizer_dir.empty()) return all;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(opt_.sanitizer_dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (auto text = read_file(it->path())) all += *text;
    }
    return all;
  }

 private:
  pid_t pid_ = -1;
  ExitStatus status_;
  HeadlessOptions opt_;
};

}  // namespace e2e

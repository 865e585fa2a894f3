// The process that carries a connection: its process group, its signals, its descriptors,
// its standard error, and its end.
#include "platform/dos/ssh_link.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The mask of a line such as "SigIgn:" in /proc/PID/status.
unsigned long long status_mask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size(), field) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  return ~0ull;
}

bool has(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1; }

std::set<int> open_descriptors(pid_t pid) {
  std::set<int> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
    }
    closedir(d);
  }
  return fds;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Waits until the child has exec'd: its command line is no longer ours.
void wait_exec(pid_t pid, const std::string& program) {
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string arg0;
    std::getline(in, arg0, '\0');
    if (arg0.find(program) != std::string::npos) return;
    usleep(1000);
  }
}

// Waits until the process sleeps (nanosleep or clock_nanosleep, as /proc/PID/syscall shows).
void wait_asleep(pid_t pid) {
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    in >> nr;
    if (nr == SYS_nanosleep || nr == SYS_clock_nanosleep) return;
    usleep(1000);
  }
}

TEST(SshLink, TheCommandRunsApartFromTheTerminalsSignals) {
  // A handler of ours, and a signal we ignore that the command must get back.
  struct sigaction ours {};
  ours.sa_handler = [](int) {};
  sigaction(SIGTERM, &ours, nullptr);
  signal(SIGUSR1, SIG_IGN);
  int stray = dup(0);  // a descriptor without O_CLOEXEC, which it must not get

  dos::ssh_link link;
  ASSERT_TRUE(dos::start_link({"sleep", "30"}, link)) << std::strerror(errno);
  // Asleep: past the exec and the dynamic loader, which opens files of its own for a moment.
  wait_asleep(link.pid);
  EXPECT_EQ(getpgid(link.pid), link.pid);
  unsigned long long ignored = status_mask(link.pid, "SigIgn:");
  EXPECT_TRUE(has(ignored, SIGINT));
  EXPECT_TRUE(has(ignored, SIGQUIT));
  EXPECT_TRUE(has(ignored, SIGTSTP));
  EXPECT_FALSE(has(ignored, SIGUSR1));
  EXPECT_FALSE(has(ignored, SIGTERM));
  EXPECT_EQ(status_mask(link.pid, "SigBlk:"), 0u);
  EXPECT_EQ(open_descriptors(link.pid), (std::set<int>{0, 1, 2}));

  // sleep does not read its input: closing it does not end it, so the end comes by
  // SIGTERM to its group once the grace is over.
  pid_t pid = link.pid;
  dos::end_link(link, 50);
  dos::forget_link(link);
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(link.pid, -1);
  EXPECT_EQ(link.to_server, -1);
  dos::end_link(link, 50);  // twice is harmless

  close(stray);
  signal(SIGTERM, SIG_DFL);
  signal(SIGUSR1, SIG_DFL);
}

TEST(SshLink, ItsStandardErrorIsKeptAndItsLastLineIsTheReason) {
  dos::ssh_link link;
  ASSERT_TRUE(dos::start_link({"sh", "-c",
                               "echo 'debug1: one' >&2; printf 'Host key verification failed.\\r\\n\\n  \\n' >&2; "
                               "cat >/dev/null"},
                              link));
  dos::end_link(link, 5000);  // cat ends with its input
  EXPECT_EQ(dos::last_error_line(link), "Host key verification failed.");
  dos::forget_link(link);

  // A program that cannot be run says so in the same place.
  ASSERT_TRUE(dos::start_link({"/nonexistent/ssh"}, link));
  dos::end_link(link, 5000);
  EXPECT_EQ(dos::last_error_line(link), "/nonexistent/ssh: No such file or directory");
  dos::forget_link(link);

  // A long log keeps its end.
  ASSERT_TRUE(dos::start_link({"sh", "-c", "i=0; while [ $i -lt 2000 ]; do echo line $i >&2; i=$((i+1)); done"},
                              link));
  dos::end_link(link, 5000);
  EXPECT_EQ(dos::last_error_line(link), "line 1999");
  dos::forget_link(link);
}

TEST(SshLink, ThePipesCarryBothWays) {
  dos::ssh_link link;
  ASSERT_TRUE(dos::start_link({"cat"}, link));
  const char text[] = "through cat";
  ASSERT_EQ(write(link.to_server, text, sizeof text), static_cast<ssize_t>(sizeof text));
  close(link.to_server);
  link.to_server = -1;
  std::string got;
  char buf[64];
  for (;;) {
    ssize_t n = read(link.from_server, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) {
      usleep(1000);
      continue;
    }
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, std::string(text, sizeof text));
  dos::end_link(link, 5000);
  dos::forget_link(link);
}

TEST(SshLink, OutputIsCollectedAndAHangingCommandEnds) {
  std::string out;
  EXPECT_TRUE(dos::run_for_output({"sh", "-c", "echo serveraliveinterval 0; echo x >&2"}, out, 10000));
  EXPECT_EQ(out, "serveraliveinterval 0\n");
  EXPECT_FALSE(dos::run_for_output({"sh", "-c", "echo partial; exit 3"}, out, 10000));
  EXPECT_EQ(out, "partial\n");
  EXPECT_FALSE(dos::run_for_output({"sleep", "30"}, out, 100));
}

TEST(SshLink, AHandlerCanEndTheCommandAtOnce) {
  dos::ssh_link link;
  // An ignored SIGTERM stays ignored through the exec.
  ASSERT_TRUE(dos::start_link({"sh", "-c", "trap '' TERM; exec sleep 30"}, link));
  wait_exec(link.pid, "sleep");
  pid_t pid = link.pid;
  dos::kill_link(pid);  // TERM does nothing: KILL follows
  EXPECT_TRUE(gone(pid));
  link.pid = -1;
  dos::end_link(link, 0);
  dos::forget_link(link);
}

}  // namespace

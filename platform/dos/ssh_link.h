// The process that carries a server connection: ssh (or the command BRAVEL_SSH names),
// speaking SFTP on its standard input and output.
//
// It runs in a process group of its own with SIGINT, SIGQUIT and SIGTSTP ignored, so that
// Ctrl-C and Ctrl-Z at the terminal reach only this program, which decides when the
// connection ends. Its standard error never reaches the screen: it goes into a memory
// file, whose last line is the reason given when the connection fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dos {

struct ssh_link {
  pid_t pid = -1;        // also its process group
  int to_server = -1;    // its standard input (a stream socket), non-blocking
  int from_server = -1;  // its standard output (a stream socket), non-blocking
  int errors = -1;       // what it wrote to its standard error
};

// Starts argv (argv[0] searched in PATH) with a stream socket each as its standard input
// and output. False with errno set when it cannot be started
// (a program that does not exist is found only by the exec: it then ends at once with
// status 127 and the reason on its standard error).
bool start_link(const std::vector<std::string>& argv, ssh_link& out);

// Runs argv to its end, as start_link would, with standard input from /dev/null, and
// collects its standard output; ends it after timeout_ms. True when it ended with status 0.
bool run_for_output(const std::vector<std::string>& argv, std::string& output, int timeout_ms);

// The last line with any text that the command wrote to its standard error, with its
// control bytes taken out; empty when it wrote none.
std::string last_error_line(const ssh_link& link);

// Closes both pipes (ssh sees the end of its input and closes the session), waits up to
// grace_ms for the command to end, then sends SIGTERM to its process group and, a second
// later, SIGKILL; the command is reaped in every case. Its standard error stays readable
// until forget_link. Safe to call twice.
void end_link(ssh_link& link, int grace_ms);
// Closes what end_link leaves: the memory file of its standard error.
void forget_link(ssh_link& link);

// For a signal handler: SIGTERM to the command's process group, and it is reaped once it
// has ended (at most half a second is spent; then SIGKILL). Async-signal-safe.
void kill_link(pid_t pid);

}  // namespace dos

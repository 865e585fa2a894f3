// A relay between an SFTP client (on this program's standard input and output) and a real
// server (the command given), passing every request as it is and changing the replies in
// one way, for tests of what real servers may do that OpenSSH's does not:
//
//   sftp_relay short PROGRAM [ARG...]   every DATA reply is cut to a part of its bytes
//                                       (an eighth to all of them, in turn): reads come
//                                       back shorter than asked, as some servers send them
//   sftp_relay hold=N PROGRAM [ARG...]  once N bytes have passed (requests and replies
//                                       together), the replies are held back (requests
//                                       still pass) until the relay gets SIGUSR1: a server
//                                       that stops answering at a known point of a
//                                       transfer, either way
//   sftp_relay hold-all=N PROGRAM ...   the same, and requests are held back too: a
//                                       server cut off from the client
//   sftp_relay rename-overwrites PROGRAM ...
//                                       every RENAME request goes to the server as
//                                       posix-rename@openssh.com: a server whose rename
//                                       replaces what is under the new name (the protocol
//                                       leaves that to the server; OpenSSH's refuses)
//   Modes joined by commas apply together: rename-overwrites,hold=N.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Moves whole packets from in to out, cutting DATA replies.
void take_packets(std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, unsigned& turn) {
  std::size_t at = 0;
  while (in.size() - at >= 4) {
    std::uint32_t length = be32(in.data() + at);
    if (in.size() - at < 4 + std::size_t{length}) break;
    std::uint8_t* p = in.data() + at;
    // DATA: length, type 103, id, data length, data.
    if (length >= 9 && p[4] == 103) {
      std::uint32_t n = be32(p + 9);
      std::uint32_t kept = n * (turn % 8 + 1) / 8;
      if (kept == 0) kept = 1;
      ++turn;
      if (kept < n && n == length - 9) {
        put_be32(p, 9 + kept);
        put_be32(p + 9, kept);
        out.insert(out.end(), p, p + 13 + kept);
        at += 4 + length;
        continue;
      }
    }
    out.insert(out.end(), p, p + 4 + length);
    at += 4 + length;
  }
  in.erase(in.begin(), in.begin() + static_cast<long>(at));
}

// Moves whole packets from in to out, every RENAME (type 18: id, old path, new path) made
// the extended request posix-rename@openssh.com with the same id and paths.
void rename_as_posix(std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  static const std::string ext = "posix-rename@openssh.com";
  std::size_t at = 0;
  while (in.size() - at >= 4) {
    std::uint32_t length = be32(in.data() + at);
    if (in.size() - at < 4 + std::size_t{length}) break;
    const std::uint8_t* p = in.data() + at;
    if (length >= 5 && p[4] == 18) {
      std::uint8_t head[4 + 1 + 4 + 4];
      put_be32(head, length + 4 + static_cast<std::uint32_t>(ext.size()));
      head[4] = 200;
      std::memcpy(head + 5, p + 5, 4);  // the id
      put_be32(head + 9, static_cast<std::uint32_t>(ext.size()));
      out.insert(out.end(), head, head + sizeof head);
      out.insert(out.end(), ext.begin(), ext.end());
      out.insert(out.end(), p + 9, p + 4 + length);  // both paths
    } else {
      out.insert(out.end(), p, p + 4 + length);
    }
    at += 4 + length;
  }
  in.erase(in.begin(), in.begin() + static_cast<long>(at));
}

volatile sig_atomic_t released = 0;

void release(int) { released = 1; }

bool flush_some(int fd, std::vector<std::uint8_t>& buf) {
  while (!buf.empty()) {
    ssize_t n = write(fd, buf.data(), buf.size());
    if (n < 0 && errno == EAGAIN) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.erase(buf.begin(), buf.begin() + n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The modes, more than one joined by commas ("rename-overwrites,hold=N").
  bool cut_short = false, hold_all = false, rename_over = false, known = argc >= 3;
  long long hold_after = -1;
  for (std::string modes = argc >= 3 ? argv[1] : ""; known && !modes.empty();) {
    const std::size_t comma = modes.find(',');
    const std::string m = modes.substr(0, comma);
    modes = comma == std::string::npos ? "" : modes.substr(comma + 1);
    if (m == "short") {
      cut_short = true;
    } else if (m.rfind("hold=", 0) == 0) {
      hold_after = std::atoll(m.c_str() + 5);
    } else if (m.rfind("hold-all=", 0) == 0) {
      hold_all = true;
      hold_after = std::atoll(m.c_str() + 9);
    } else if (m == "rename-overwrites") {
      rename_over = true;
    } else {
      known = false;
    }
  }
  if (!known) {
    std::fprintf(stderr, "usage: %s short|hold=N|hold-all=N|rename-overwrites[,...] PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = release;
  sigaction(SIGUSR1, &sa, nullptr);
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[0]);
    close(to[1]);
    close(from[0]);
    close(from[1]);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  for (int fd : {0, 1, to[1], from[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::vector<std::uint8_t> requests_in, requests, replies_in, replies_out;
  bool client_open = true, server_open = true;
  unsigned turn = 0;
  long long passed = 0;  // bytes handed on, both ways
  std::uint8_t buf[65536];
  while (server_open || !replies_out.empty()) {
    const bool holding = hold_after >= 0 && passed >= hold_after && released == 0;
    pollfd fds[4] = {{client_open ? 0 : -1, POLLIN, 0},
                     {server_open ? from[0] : -1, POLLIN, 0},
                     {requests.empty() || (holding && hold_all) ? -1 : to[1], POLLOUT, 0},
                     {replies_out.empty() || holding ? -1 : 1, POLLOUT, 0}};
    if (poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n > 0 && rename_over) {
        requests_in.insert(requests_in.end(), buf, buf + n);
        rename_as_posix(requests_in, requests);
      } else if (n > 0) {
        requests.insert(requests.end(), buf, buf + n);
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) client_open = false;
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(from[0], buf, sizeof buf);
      if (n > 0) {
        replies_in.insert(replies_in.end(), buf, buf + n);
        if (cut_short) {
          take_packets(replies_in, replies_out, turn);
        } else {
          replies_out.insert(replies_out.end(), replies_in.begin(), replies_in.end());
          replies_in.clear();
        }
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) server_open = false;
    }
    if (fds[2].revents != 0) {
      const std::size_t offered = requests.size();
      if (!flush_some(to[1], requests)) break;
      passed += static_cast<long long>(offered - requests.size());
    }
    if (!client_open && requests.empty() && to[1] >= 0) {
      close(to[1]);
      to[1] = -1;
    }
    if (fds[3].revents != 0) {
      // Up to the point of holding, and no further, while holding is to come.
      std::size_t before = replies_out.size();
      std::vector<std::uint8_t> rest;
      const long long room = hold_after > passed ? hold_after - passed : 0;
      if (hold_after >= 0 && released == 0 && static_cast<long long>(before) > room) {
        const auto keep = static_cast<long>(room);
        rest.assign(replies_out.begin() + keep, replies_out.end());
        replies_out.resize(static_cast<std::size_t>(keep));
      }
      const std::size_t offered = replies_out.size();
      if (!flush_some(1, replies_out)) break;
      passed += static_cast<long long>(offered - replies_out.size());
      replies_out.insert(replies_out.end(), rest.begin(), rest.end());
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}

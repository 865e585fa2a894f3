// How the length of SFTP requests and the number in flight decide the speed of a transfer
// over a real ssh connection: a download of a server file into a local one and an upload
// back, for each shape asked for, each timed from the open to the close.
//
//   sftp_shape_bench SSH_WORDS HOST SERVER_FILE LOCAL_DIR [LENGTH_KIB:IN_FLIGHT ...]
//
// SSH_WORDS is the command as BRAVEL_SSH would give it ("ssh -F /tmp/config"); the
// program's own ssh options are added to it as for a drive. The shapes default to a table
// from 32 KiB x 16 to 255 KiB x 64. Prints one line per shape and direction: MiB/s and
// the wall time.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/sftp_session.h"
#include "platform/dos/ssh_command.h"

namespace {

namespace sftp = dos::sftp;
using clock_type = std::chrono::steady_clock;

bool connect(const std::string& words, const std::string& host, const sftp::transfer_shape& shape,
             sftp::session& s) {
  std::vector<std::string> argv;
  std::string why;
  if (!dos::split_words(words, argv, why)) {
    std::fprintf(stderr, "SSH_WORDS: %s\n", why.c_str());
    return false;
  }
  dos::sftp_location where;
  where.host = host;
  for (const std::string& a : dos::ssh_arguments(where, {}, false)) argv.push_back(a);
  dos::ssh_link link;
  if (!dos::start_link(argv, link) || !s.start(link, shape)) {
    std::fprintf(stderr, "no connection: %s\n", s.reason().c_str());
    return false;
  }
  return true;
}

double download(sftp::session& s, const std::string& remote, const std::string& local, long long& bytes) {
  std::string h;
  if (s.open(remote, sftp::FXF_READ, {}, h) != 0) return -1;
  int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buf(1024000);
  auto start = clock_type::now();
  sftp::reader r;
  r.start(s, h, 0);
  bytes = 0;
  for (long n; (n = r.read(buf.data(), buf.size())) > 0;) {
    if (::write(fd, buf.data(), static_cast<std::size_t>(n)) != n) return -1;
    bytes += n;
  }
  r.stop();
  s.close(h);
  ::close(fd);
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double upload(sftp::session& s, const std::string& local, const std::string& remote) {
  std::string h;
  if (s.open(remote, sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_TRUNC, {}, h) != 0) return -1;
  int fd = ::open(local.c_str(), O_RDONLY);
  std::vector<char> buf(1024000);
  auto start = clock_type::now();
  sftp::writer w;
  w.start(s, h, 0);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    if (w.write(buf.data(), static_cast<std::size_t>(n)) != n) return -1;
  }
  if (w.finish() != 0 || s.close(h) != 0) return -1;
  ::close(fd);
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SSH_WORDS HOST SERVER_FILE LOCAL_DIR [LENGTH_KIB:IN_FLIGHT ...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> shapes(argv + 5, argv + argc);
  if (shapes.empty()) shapes = {"32:16", "32:64", "32:128", "64:32", "64:64", "128:16", "128:32", "255:8", "255:16", "255:32", "255:64"};
  const std::string local = std::string(argv[4]) + "/shape-bench.bin";
  const std::string back = std::string(argv[3]) + ".up";
  for (const std::string& text : shapes) {
    sftp::transfer_shape shape;
    unsigned kib = 0, flight = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &kib, &flight) != 2) continue;
    shape.read_length = shape.write_length = kib * 1024;
    shape.reads_in_flight = shape.writes_in_flight = flight;
    sftp::session s;
    if (!connect(argv[1], argv[2], shape, s)) return 1;
    long long bytes = 0;
    double down = download(s, argv[3], local, bytes);
    double up = upload(s, local, back);
    double mib = static_cast<double>(bytes) / (1024 * 1024);
    std::printf("%4u KiB x %3u (asked %s; used %u/%u)  download %7.1f MiB/s %6.2f s   upload %7.1f MiB/s %6.2f s\n", kib,
                flight, text.c_str(), s.shape().read_length, s.shape().write_length, mib / down, down, mib / up, up);
    std::fflush(stdout);
    s.end(5000);
  }
  ::unlink(local.c_str());
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory %ld KiB\n", ru.ru_maxrss);
  return 0;
}

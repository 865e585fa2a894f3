// One file copied between a local path and an SMB share through the program's own SMB
// layer, in blocks of a given size, timed from the session's opening to the last close:
//
//   smb_transfer get smb://127.0.0.1:PORT/share/FILE LOCAL BLOCK
//   smb_transfer put LOCAL smb://127.0.0.1:PORT/share/FILE BLOCK
//
// Prints "seconds=S bytes=N". The login is the one a drive would choose (guest, the file
// BRAVEL_SMB_AUTH names, or a ticket). bench/smb runs it for each block size against
// smbclient's get and put.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/smb_client.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "smb_transfer: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// The session's share root and the file's name under it.
bool split(const char* url, dos::smb_location& at, std::string& name) {
  std::string text = url;
  std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return false;
  name = text.substr(slash + 1);
  std::string why;
  if (!dos::parse_smb_url(text.substr(0, slash).c_str(), at, &why)) {
    std::fprintf(stderr, "smb_transfer: %s: %s\n", url, why.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "get") != 0 && std::strcmp(argv[1], "put") != 0)) {
    std::fprintf(stderr, "usage: smb_transfer get URL LOCAL BLOCK | put LOCAL URL BLOCK\n");
    return 2;
  }
  const bool get = std::strcmp(argv[1], "get") == 0;
  const char* url = get ? argv[2] : argv[3];
  const char* local = get ? argv[3] : argv[2];
  std::size_t block = std::strtoul(argv[4], nullptr, 10);
  if (block == 0) return 2;

  dos::smb_location at;
  std::string name, why;
  if (!split(url, at, name)) return 2;
  dos::smb_login who;
  if (!dos::choose_smb_login(at, who, &why)) {
    std::fprintf(stderr, "smb_transfer: %s\n", why.c_str());
    return 2;
  }
  std::vector<char> buffer(block);
  auto started = std::chrono::steady_clock::now();
  dos::smb_session* s = dos::smb_open_session(at, who, &why);
  if (s == nullptr) {
    std::fprintf(stderr, "smb_transfer: %s\n", why.c_str());
    return 1;
  }
  long long total = 0;
  if (get) {
    dos::smb_file* f = dos::smb_open(s, name, O_RDONLY, 0);
    if (f == nullptr) return fail(url);
    int out = ::open(local, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return fail(local);
    for (long n; (n = dos::smb_read(f, buffer.data(), block)) != 0; total += n) {
      if (n < 0) return fail(url);
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) return fail(local);
    }
    if (::close(out) != 0) return fail(local);
    if (dos::smb_close(f) != 0) return fail(url);
  } else {
    int in = ::open(local, O_RDONLY);
    if (in < 0) return fail(local);
    dos::smb_unlink(s, name);
    dos::smb_file* f = dos::smb_open(s, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (f == nullptr) return fail(url);
    for (ssize_t n; (n = ::read(in, buffer.data(), block)) != 0; total += n) {
      if (n < 0) return fail(local);
      if (dos::smb_write(f, buffer.data(), static_cast<std::size_t>(n)) != n) return fail(url);
    }
    if (dos::smb_close(f) != 0) return fail(url);
    ::close(in);
  }
  dos::smb_close_session(s);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("seconds=%.3f bytes=%lld\n", took.count(), total);
  return 0;
}

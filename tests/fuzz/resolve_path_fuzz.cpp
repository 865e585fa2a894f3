// Fuzzes dos::resolve_path: each input (up to its first NUL) is a DOS path, resolved as it
// is and with "F:" and " g:" put in front of it.
//
// F: and G: are the same scratch folder with a few entries whose names differ only in
// case ("Dir", "DIR", "dir.txt" ...) and symlinks of every kind: inside, outside (to
// C:, to the scratch folder's parent, to "/"), relative and absolute, through "..",
// chains, a loop, dangling; G: given with trailing slashes; C: is a second one. Every
// other letter is unmapped. For a path on a drive:
//   - it resolves (true) on a mapped drive and fails on any other letter;
//   - the host path is the drive's root or lies below it: it starts with the root and a
//     slash, and no component after the root is empty, "." or "..";
//   - the folder descriptor the walk hands back is the drive's root or a folder below
//     it, and an entry found in it is never a symlink.
// A path without a drive must resolve. And "/" and "\" are the same separator, f: is F:,
// and F:X is F:\X (a drive's current folder is its root).
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dos/drives.h"
#include "platform/dos/utf8.h"
#include "platform/dos/walk.h"

namespace {

std::string base;    // the scratch folder, removed at exit
std::string root_f;  // F: and G:
std::string root_c;  // C:
std::string real_f;  // F:'s folder as the kernel names it
const std::string* current;

void report_and_abort(const char* what, const std::string& dospath, const std::string& host) {
  auto quoted = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      char buf[8];
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        out += static_cast<char>(c);
      } else {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      }
    }
    return "\"" + out + "\"";
  };
  std::fprintf(stderr, "resolve_path invariant broken: %s\n  input %s\n  path  %s\n  host  %s\n  root  %s\n", what,
               quoted(*current).c_str(), quoted(dospath).c_str(), quoted(host).c_str(), root_f.c_str());
  std::abort();
}

void make(const std::string& relative, bool directory) {
  std::string path = root_f + "/" + relative;
  if (directory) {
    ::mkdir(path.c_str(), 0700);
  } else if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    std::fclose(f);
  }
}

void remove_base() {
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

// The drive's root, or empty when the letter is not one of the mapped drives.
const std::string& root_of(char letter) {
  static const std::string none;
  switch (letter) {
    case 'f': case 'F': case 'g': case 'G': return root_f;
    case 'c': case 'C': return root_c;
    default: return none;
  }
}

void check_confined(const std::string& dospath, const std::string& root, bool ok, const std::string& host) {
  if (!ok) report_and_abort("a path on a mapped drive did not resolve", dospath, host);
  if (host == root) return;
  if (host.compare(0, root.size(), root) != 0 || host.size() <= root.size() || host[root.size()] != '/') {
    report_and_abort("the host path is not below the drive's root", dospath, host);
  }
  std::size_t at = root.size() + 1;
  while (true) {
    std::size_t slash = host.find('/', at);
    std::string part = host.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == "..") {
      report_and_abort("an empty, \".\" or \"..\" component below the root", dospath, host);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
}

// Where the folder descriptor of the walk lies, as the kernel sees it.
void check_descriptors(const std::string& dospath) {
  dos::walked_path w;
  dos::walk_path(dospath.c_str(), w);
  if (!w.folder) report_and_abort("no folder for a path on a mapped drive", dospath, w.host);
  char link[32];
  char real[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", w.folder.get());
  ssize_t n = ::readlink(link, real, sizeof real - 1);
  if (n < 0) report_and_abort("the folder's descriptor cannot be read back", dospath, w.host);
  std::string folder(real, static_cast<std::size_t>(n));
  if (folder != real_f && folder.compare(0, real_f.size() + 1, real_f + "/") != 0) {
    report_and_abort("the folder descriptor lies outside the drive", dospath, folder);
  }
  struct stat st;
  if (w.exists && !w.name.empty() &&
      (::fstatat(w.folder.get(), w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))) {
    report_and_abort("the entry found is a link or is missing", dospath, w.host + " / " + w.name);
  }
}

void resolve_and_check(const std::string& dospath) {
  std::string host = "junk from before";
  bool ok = dos::resolve_path(dospath.c_str(), host);
  std::size_t p = dospath.find_first_not_of(' ');
  // A drive is any one character and a colon: a byte, or a UTF-8 sequence.
  std::size_t first = p == std::string::npos ? 0 : utf8::char_length(dospath.data() + p, dospath.size() - p);
  bool on_drive = p != std::string::npos && p + first < dospath.size() && dospath[p + first] == ':';
  if (!on_drive) {
    if (!ok) report_and_abort("a host path did not resolve", dospath, host);
    return;
  }
  const std::string& root = first == 1 ? root_of(dospath[p]) : root_of('\0');
  if (root.empty()) {
    if (ok) report_and_abort("a path on an unmapped drive resolved", dospath, host);
    return;
  }
  check_confined(dospath, root, ok, host);
  if (&root == &root_f) check_descriptors(dospath);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bravel-fuzz-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  base = tmpl;
  std::atexit(remove_base);
  root_f = base + "/Drive F";
  root_c = base + "/drive_c";
  ::mkdir(root_f.c_str(), 0700);
  ::mkdir(root_c.c_str(), 0700);
  for (const char* d : {"Dir", "DIR", "Dir/Sub", "Dir/Sub/Deeper", "a b", "x.y"}) make(d, true);
  for (const char* f : {"dir.txt", "Dir/File.Txt", "Dir/FILE.TXT", "Dir/Sub/...", "x.y/.z", "READ.ME"}) make(f, false);
  // Links that stay inside F: and links that leave it, each way there is.
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"In", "Dir"},
      {"InAbs", root_f + "/Dir/Sub"},
      {"InDots", "Dir/../DIR/./Sub/.."},
      {"Dir/Back", "../x.y"},
      {"Dir/Sub/Top", "../../"},
      {"Chain", "In/Sub"},
      {"ToC", root_c},
      {"ToCRel", "../drive_c"},
      {"ToBase", ".."},
      {"ToHostRoot", "/"},
      {"Dir/Escape", "../../drive_c/x"},
      {"Dir/Sub/Deeper/Far", "../../../../.."},
      {"Loop", "Loop"},
      {"Dangling", "Dir/nothing"},
      {"DanglingOut", base + "/nothing"},
      {"ChainOut", "Dir/Escape"},
  };
  for (const auto& l : links) ::symlink(l.target.c_str(), (root_f + "/" + l.name).c_str());
  if (char* r = ::realpath(root_f.c_str(), nullptr)) {
    real_f = r;
    std::free(r);
  }

  for (char c = 'A'; c <= 'Z'; ++c) {
    std::string name = std::string("BRAVEL_DRIVE_") + c;
    ::unsetenv(name.c_str());
  }
  ::setenv("BRAVEL_DRIVE_F", root_f.c_str(), 1);
  ::setenv("BRAVEL_DRIVE_G", (root_f + "///").c_str(), 1);
  ::setenv("BRAVEL_DRIVE_C", root_c.c_str(), 1);
  // A relative host path is taken from here.
  if (::chdir(root_c.c_str()) != 0) std::abort();
  return 0;
}

std::string resolved(const std::string& dospath) {
  std::string host;
  return dos::resolve_path(dospath.c_str(), host) ? host : "(failed)";
}

std::string with_slashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  current = &input;
  resolve_and_check(input);
  resolve_and_check("F:" + input);
  resolve_and_check(" g:" + input);

  // The two separators are one; either case of a letter names the same drive; every
  // drive's current folder is its root, so F:X is F:\X.
  const std::string on_f = resolved("F:" + input);
  if (resolved(with_slashes(input)) != resolved(input)) {
    report_and_abort("\"/\" and \"\\\" resolve differently", input, resolved(with_slashes(input)));
  }
  if (resolved("f:" + input) != on_f) report_and_abort("f: and F: differ", "f:" + input, resolved("f:" + input));
  if (resolved("F:\\" + input) != on_f) report_and_abort("F:X and F:\\X differ", "F:\\" + input, resolved("F:\\" + input));
  return 0;
}

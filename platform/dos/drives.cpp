// Drive letters and DOS paths on the host.
#include "platform/dos/drives.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dos {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool same_name_any_case(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

void drop_trailing_slashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// mkdir -p: makes every missing directory of path.
void make_directories(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

// ${XDG_DATA_HOME:-$HOME/.local/share}/bravel/drive_c, or empty without any home.
std::string default_c_root() {
  std::string data;
  if (const char* xdg = non_empty_env("XDG_DATA_HOME")) {
    data = xdg;
  } else {
    std::string home;
    if (const char* env_home = non_empty_env("HOME")) {
      home = env_home;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      home = pw->pw_dir;
    }
    if (home.empty()) return {};
    drop_trailing_slashes(home);
    data = home + "/.local/share";
  }
  drop_trailing_slashes(data);
  std::string root = data + "/bravel/drive_c";
  make_directories(root);
  return root;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The name under which `name` exists in dir: itself when an entry has exactly that
// name, else the entry that equals it without regard to ASCII case (the first in byte
// order when several do, so the answer never depends on the directory's order).
// Empty when there is none.
std::string find_entry(const std::string& dir, const std::string& name) {
  struct stat st;
  if (::lstat(join(dir, name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    if (same_name_any_case(e->d_name, name) && (found.empty() || std::strcmp(e->d_name, found.c_str()) < 0)) {
      found = e->d_name;
    }
  }
  ::closedir(d);
  return found;
}

struct component {
  std::string name;
  bool exists;  // false from the first name not found: nothing can exist below it
};

std::string join_all(const std::string& base, const std::vector<component>& parts) {
  std::string path = base;
  for (const component& c : parts) path = join(path, c.name);
  return path;
}

}  // namespace

std::string drive_root(char letter) {
  char upper = ascii_upper(letter);
  if (upper < 'A' || upper > 'Z') return {};
  char name[] = "BRAVEL_DRIVE_X";
  name[sizeof name - 2] = upper;
  if (const char* root = non_empty_env(name)) {
    std::string path = root;
    drop_trailing_slashes(path);
    return path;
  }
  return upper == 'C' ? default_c_root() : std::string();
}

bool resolve_path(const char* dospath, std::string& host) {
  host.clear();
  if (dospath == nullptr) {
    errno = ENOENT;
    return false;
  }
  const char* p = dospath;
  while (*p == ' ') ++p;

  std::string base;      // what the components are appended to
  bool in_drive = false;  // ".." stops at the drive's root
  if (p[0] != '\0' && p[1] == ':') {
    base = drive_root(p[0]);
    if (base.empty()) {
      errno = ENOENT;
      return false;
    }
    in_drive = true;
    p += 2;  // "C:FOO" is C:\FOO: every drive's current directory is its root
  } else if (is_separator(*p)) {
    base = "/";
  }
  bool relative = !in_drive && base.empty();
  bool any = *p != '\0';

  std::vector<component> parts;
  while (*p != '\0') {
    const char* start = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    std::string name(start, p);
    if (*p != '\0') ++p;

    if (name.empty() || name == ".") continue;
    bool look = parts.empty() || parts.back().exists;
    if (name == "..") {
      if (in_drive) {
        if (!parts.empty()) parts.pop_back();
      } else {
        parts.push_back({name, look});  // a host path: the host's own ".."
      }
      continue;
    }
    std::string entry = look ? find_entry(join_all(base, parts), name) : std::string();
    if (entry.empty()) {
      parts.push_back({name, false});  // to be created: keeps the case it was given
    } else {
      parts.push_back({entry, true});
    }
  }

  host = join_all(base, parts);
  if (host.empty() && relative && any) host.assign(1, '.');
  return true;
}

}  // namespace dos

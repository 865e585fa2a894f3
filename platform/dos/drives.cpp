// Drive letters and DOS paths on the host.
#include "platform/dos/drives.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos/drive.h"
#include "platform/dos/strings.h"
#include "platform/dos/walk.h"

namespace dos {

namespace {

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

// ${XDG_DATA_HOME:-$HOME/.local/share}/bravel/drive_c, or empty without any home. A
// relative XDG_DATA_HOME is ignored, as the XDG rules ask: it would put drive C: under
// whatever folder the program was started in.
std::string default_c_root() {
  std::string data;
  if (const char* xdg = non_empty_env("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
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

}  // namespace

std::string drive_root(char letter) {
  char upper = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return {};
  char name[] = "BRAVEL_DRIVE_X";
  name[sizeof name - 2] = upper;
  if (const char* root = non_empty_env(name)) {
    // A value that another kind of drive claims (drive.h) names no host folder.
    if (!is_host_value(root)) return {};
    std::string path = root;
    drop_trailing_slashes(path);
    return path;
  }
  return upper == 'C' ? default_c_root() : std::string();
}

bool resolve_path(const char* dospath, std::string& host) {
  walked_path found;
  bool ok = walk_path(dospath, found);
  host = found.host;
  return ok;
}

}  // namespace dos

// The run's records of the paths it walked (resolved.h).
#include "platform/dos/resolved.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "platform/dos/listing.h"

namespace dos {

namespace {

// A deque keeps every record at its address while more are added.
std::deque<resolved_path>& records() {
  static std::deque<resolved_path> known;
  return known;
}

// Paths as the screen shows them and as they were typed.
std::deque<std::pair<std::string, std::string>>& typed_forms() {
  static std::deque<std::pair<std::string, std::string>> known;
  return known;
}

const char* typed_form(const char* dospath) {
  for (const auto& [shown, typed] : typed_forms()) {
    if (shown == dospath) return typed.c_str();
  }
  return nullptr;
}

// The entry of a record walked earlier, looked at again in its folder. A link found
// there now is reported as it is (the walk would have followed it): whoever opens the
// entry refuses it.
void look_again(walked_path& at) {
  if (at.error != 0 || !at.folder) return;
  if (at.name.empty()) {
    if (::fstat(at.folder.get(), &at.st) != 0) at.st = {};
    return;
  }
  at.exists = ::fstatat(at.folder.get(), at.name.c_str(), &at.st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!at.exists) at.st = {};
}

}  // namespace

const resolved_path& resolve(const char* dospath) {
  const char* key = dospath != nullptr ? dospath : "";
  for (resolved_path& r : records()) {
    if (r.path == key) {
      look_again(r.at);
      return r;
    }
  }
  resolved_path& r = records().emplace_back();
  r.path = key;
  r.drive_exists = walk_path(key, r.at, typed_form(key));
  r.found_absent = r.at.error == 0 && !r.at.exists;
  return r;
}

void typed_as(const char* dospath, const char* typed) {
  if (dospath == nullptr || typed == nullptr || std::strcmp(dospath, typed) == 0) return;
  typed_forms().emplace_back(dospath, typed);
}

void forget_run() {
  records().clear();
  typed_forms().clear();
  forget_listings();
}

bool folder_chain_holds(const char* dospath, int folder) {
  walked_path now;
  struct stat held, reached;
  if (!walk_path(dospath, now, typed_form(dospath))) return false;
  // A walk that could not look (no descriptor left, no memory) keeps its own reason.
  if (now.error != 0) {
    errno = now.error;
    return false;
  }
  if (!now.folder) {
    errno = ENOENT;
    return false;
  }
  if (::fstat(folder, &held) != 0 || ::fstat(now.folder.get(), &reached) != 0) return false;
  if (held.st_dev == reached.st_dev && held.st_ino == reached.st_ino) return true;
  errno = ENOENT;
  return false;
}

}  // namespace dos

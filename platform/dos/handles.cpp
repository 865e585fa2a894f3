// The handle table (handles.h).
#include "platform/dos/handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace dos {

namespace {

struct slot {
  int handle;
  std::unique_ptr<drive_file> file;
};

// A run holds a few files at most: a list searched in order is the whole table.
std::vector<slot>& table() {
  static std::vector<slot> files;
  return files;
}

}  // namespace

int add_drive_file(std::unique_ptr<drive_file> f) {
  int handle = ::open("/", O_PATH | O_CLOEXEC);
  if (handle < 0) return -1;
  table().push_back({handle, std::move(f)});
  return handle;
}

drive_file* drive_file_of(int handle) {
  if (handle < 0) return nullptr;
  for (slot& s : table()) {
    if (s.handle == handle) return s.file.get();
  }
  return nullptr;
}

int stat_handle(int handle, struct stat* st) {
  if (drive_file* f = drive_file_of(handle)) {
    *st = {};
    return f->stat(st);
  }
  return ::fstat(handle, st);
}

void remove_drive_file(int handle, bool close_descriptor) {
  std::vector<slot>& files = table();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->handle != handle) continue;
    std::unique_ptr<drive_file> gone = std::move(it->file);
    files.erase(it);
    if (close_descriptor) ::close(handle);
    return;
  }
}

}  // namespace dos

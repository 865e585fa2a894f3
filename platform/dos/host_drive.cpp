// The host drive: host folders behind the drive interface.
#include "platform/dos/host_drive.h"

namespace dos {

namespace {

class host_folders final : public drive {
 public:
  int open(const char* path, int access) override { return host::open(path, access); }
  int creat(const char* path, int attrib) override { return host::_creat(path, attrib); }
  int access(const char* path, int mode) override { return host::access(path, mode); }
  int mkdir(const char* path) override { return host::mkdir(path); }
  std::FILE* fopen(const char* path, const char* mode) override { return host::fopen(path, mode); }
  bool is_device(const char* path) override { return host::is_device(path); }
  bool same_file(int handle, const char* path) override { return host::same_file(handle, path); }
  void getdfree_path(const char* path, dfree* df) override { host::getdfree_path(path, df); }
  void getdfree_drive(char letter, dfree* df) override { host::getdfree_drive(letter, df); }
  int open_destination(destination& d, const char* path, int source) override {
    return host::open_destination(d, path, source);
  }
};

}  // namespace

drive& host_drive() {
  static host_folders the_host;
  return the_host;
}

}  // namespace dos

// A drive letter on an SSH server: BRAVEL_DRIVE_X=sftp://[user@]host[:port]/path makes
// X: the folder /path on that server (sftp://host/~/path: below the login folder),
// reached through the system's ssh (sftp_connection.h) and SFTP version 3.
//
// Every DOS service works on it with the meanings it has on a host folder, request by
// request: paths are walked as sftp_walk.h says; a source that is not a regular file is
// refused; free space is the receiving folder's statvfs@openssh.com (a server without it
// is taken as having room); two paths are the same file when the server's REALPATHs of
// them are equal (SFTP version 3 has no inode numbers: hard links are not recognised).
// An upload never loses the server's file (sftp_upload.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/drive.h"
#include "platform/dos/sftp_walk.h"

namespace dos {

bool claims_sftp(std::string_view value);
std::unique_ptr<drive> make_sftp_drive(char letter, std::string_view value);

class sftp_drive final : public drive {
 public:
  sftp_drive(char letter, std::string_view value);

  int open(const char* path, int access) override;
  int creat(const char* path, int attrib) override;
  int access(const char* path, int mode) override;
  int mkdir(const char* path) override;
  std::FILE* fopen(const char* path, const char* mode) override;
  bool is_device(const char* path) override;
  bool same_file(int handle, const char* path) override;
  void getdfree_path(const char* path, dfree* df) override;
  void getdfree_drive(char letter, dfree* df) override;
  int open_destination(destination& d, const char* path, int source) override;
  bool readable() const override { return readable_; }
  const char* reason() const override;
  void end() override;

  // For the drive's files: the connection, once it and the drive's folder are there
  // (null with errno set otherwise), and the run's record of a path.
  sftp_connection* ready();
  const server_entry& entry(const char* path);
  const server_root& root() const { return root_; }
  const std::string& value() const { return value_; }

 private:
  char letter_;
  std::string value_;
  bool readable_ = false;
  std::string malformed_;  // "BRAVEL_DRIVE_X: VALUE: what is wrong"
  sftp_location where_;
  sftp_connection* c_ = nullptr;
  server_root root_;
};

}  // namespace dos

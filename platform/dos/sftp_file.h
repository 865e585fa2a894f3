// A file open on a server drive, for reading or writing, behind a handle of the handle
// table (handles.h). Reads run ahead with many requests in flight; writes go out without
// waiting for their replies, and a failed one is reported by a later call.
#pragma once

#include <string>

#include "platform/dos/handles.h"
#include "platform/dos/sftp_connection.h"

namespace dos {

class server_file : public drive_file {
 public:
  // handle: open on c's session (or empty, to be given by use_handle); a: its
  // attributes; path: its server path.
  server_file(sftp_connection& c, std::string handle, const sftp::attrs& a, std::string path, bool writes);
  ~server_file() override;

  long read(void* buf, std::size_t n) override;
  long write(const void* buf, std::size_t n) override;
  long seek(long offset) override;
  long length() override;
  int stat(struct stat* st) override;
  int truncate(long size) override;
  bool regular() const override;
  int close() override;
  int finish(long long length) override;
  void abandon() override;

  sftp_connection& connection() const { return c_; }
  const std::string& path() const { return path_; }
  // Waits for every write sent; 0, or -1 with the first failure's errno.
  int settle();

 protected:
  // Reads or writes through handle from its start from now on.
  void use_handle(std::string handle, bool writes);

  sftp_connection& c_;
  std::string handle_;
  sftp::attrs a_;
  std::string path_;
  bool writes_;
  bool open_ = true;
  sftp::reader reader_;
  sftp::writer writer_;
};

// The server file behind a handle, or null when the handle is no server file's.
server_file* server_file_of(int handle);

}  // namespace dos
